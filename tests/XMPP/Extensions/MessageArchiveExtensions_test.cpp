#include "ApplicationLayer/XMPP/Extensions/MessageArchiveExtensions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

const std::string kForm = "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>urn:xmpp:mam:2</value></field>";
const std::string kRsm = "xmlns='http://jabber.org/protocol/rsm'";

std::string Field(const std::string& var, const std::string& value = "") {
    return "<field var='" + var + "'>" + (value.empty() ? "<value/>" : "<value>" + value + "</value>") + "</field>";
}

TEST(ArchiveQuery, WritesTheFormFieldsInTheirOrderAndTheSetLast) {
    ArchiveQueryFilter room;
    room.with = "lobby_chat@conference.zumi.test";
    room.max = 30;
    ArchiveQueryFilter everything;
    everything.with = "bob@zumi.test";
    everything.start = "2026-01-01T00:00:00Z";
    everything.end = "2026-02-01T00:00:00Z";
    everything.max = 50;
    everything.beforeId = "Ab3";
    everything.withText = "lunch";
    everything.onlyMarker = everything.noMarker = everything.latest = true;
    ArchiveQueryFilter markersOnly;
    markersOnly.onlyMarker = true;
    const struct {
        const char* name;
        std::string queryId;
        ArchiveQueryFilter filter;
        std::string xml;
    } rows[] = {
        {"a room's newest page", "q1", room,
         "<query xmlns='urn:xmpp:mam:2' queryid='q1'>" + kForm + Field("with", room.with) + "</x><set " + kRsm +
             "><before/><max>30</max></set></query>"},
        {"every field: end before start, the service's filters, then the text", "q2", everything,
         "<query xmlns='urn:xmpp:mam:2' queryid='q2'>" + kForm + Field("with", "bob@zumi.test") +
             Field("end", everything.end) + Field("start", everything.start) + Field("onlymarker") +
             Field("nomarker") + Field("latest") + Field("withtext", "lunch") + "</x><set " + kRsm +
             "><before>Ab3</before><max>50</max></set></query>"},
        {"no query id, only a filter, no max", "", markersOnly,
         "<query xmlns='urn:xmpp:mam:2'>" + kForm + Field("onlymarker") + "</x><set " + kRsm +
             "><before/></set></query>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const MsgArchiveMessageQuery built(r.queryId, r.filter);
        EXPECT_TRUE(built.valid());
        EXPECT_EQ(Xml(built), r.xml);
        auto parsed = ParseExtension<MsgArchiveMessageQuery>("<iq type='set'>" + r.xml + "</iq>");
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->valid());
        EXPECT_EQ(parsed->queryId(), r.queryId);
        EXPECT_EQ(parsed->filter().with, r.filter.with);
        EXPECT_EQ(parsed->filter().start, r.filter.start);
        EXPECT_EQ(parsed->filter().end, r.filter.end);
        EXPECT_EQ(parsed->filter().withText, r.filter.withText);
        EXPECT_EQ(parsed->filter().onlyMarker, r.filter.onlyMarker);
        EXPECT_EQ(parsed->filter().noMarker, r.filter.noMarker);
        EXPECT_EQ(parsed->filter().latest, r.filter.latest);
        EXPECT_EQ(parsed->filter().max, r.filter.max);
        EXPECT_EQ(parsed->filter().beforeId, r.filter.beforeId);
        EXPECT_EQ(Xml(*parsed), r.xml);
    }
    // A filter field counts by its presence, whatever its value; no set: not a valid query.
    auto bare = ParseExtension<MsgArchiveMessageQuery>(
        "<iq type='set'><query xmlns='urn:xmpp:mam:2'><x xmlns='jabber:x:data' type='submit'>"
        "<field var='latest'><value>false</value></field></x></query></iq>");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->filter().latest);
    EXPECT_FALSE(bare->valid());
}

TEST(ArchiveFin, PagingCases) {
    const struct {
        const char* name;
        std::string xml;
        bool valid, complete;
        uint32_t flags;
        std::string first, last;
        int32_t count;
    } rows[] = {
        {"a middle page", "<fin xmlns='urn:xmpp:mam:2'><set " + kRsm +
                              "><first index='0'>a1</first><last>a9</last><count>120</count></set></fin>",
         true, false, ResultSet::kFirst | ResultSet::kLast | ResultSet::kCount, "a1", "a9", 120},
        {"the last page", "<fin xmlns='urn:xmpp:mam:2' complete='true'><set " + kRsm + "><last>z</last></set></fin>",
         true, true, ResultSet::kLast, "", "z", 0},
        {"complete is only the word true", "<fin xmlns='urn:xmpp:mam:2' complete='True'><set " + kRsm + "/></fin>",
         true, false, 0, "", "", 0},
        {"an empty page", "<fin xmlns='urn:xmpp:mam:2' complete='true'><set " + kRsm + "><count>0</count></set></fin>",
         true, true, ResultSet::kCount, "", "", 0},
        {"no set", "<fin xmlns='urn:xmpp:mam:2' complete='true'/>", false, true, 0, "", "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto fin = ParseExtension<MsgArchiveMessageFin>("<iq type='result'>" + r.xml + "</iq>");
        ASSERT_TRUE(fin);
        EXPECT_EQ(fin->valid(), r.valid);
        EXPECT_EQ(fin->complete(), r.complete);
        EXPECT_EQ(fin->set().flags(), r.flags);
        EXPECT_EQ(fin->set().first(), r.first);
        EXPECT_EQ(fin->set().last(), r.last);
        EXPECT_EQ(fin->set().count(), r.count);
        auto again = ParseExtension<MsgArchiveMessageFin>("<iq type='result'>" + Xml(*fin) + "</iq>");
        ASSERT_TRUE(again);
        EXPECT_EQ(Xml(*again), Xml(*fin));
    }
}

TEST(ArchivePreference, SortsAndDropsRepeatsAndWritesBothLists) {
    EXPECT_EQ(Xml(MessageArchivePreference()), "<prefs xmlns='urn:xmpp:mam:2'><always/><never/></prefs>");
    auto parsed = ParseExtension<MessageArchivePreference>(
        "<iq type='result'><prefs xmlns='urn:xmpp:mam:2' default='roster'><always><jid>b@zumi.test</jid>"
        "<jid>a@zumi.test</jid><other>x</other><jid>b@zumi.test</jid></always><never><jid>c@zumi.test</jid></never>"
        "</prefs></iq>");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->valid());
    EXPECT_EQ(parsed->defaultPolicy(), "roster");
    EXPECT_EQ(Xml(*parsed),
              "<prefs xmlns='urn:xmpp:mam:2' default='roster'><always><jid>a@zumi.test</jid><jid>b@zumi.test</jid>"
              "</always><never><jid>c@zumi.test</jid></never></prefs>");
}

std::string Result(const std::string& forwardedInside, const std::string& resultAttributes = "queryid='q1' id='A7'") {
    return "<message from='me@zumi.test' to='me@zumi.test/desk'><result xmlns='urn:xmpp:mam:2' " + resultAttributes +
           "><forwarded xmlns='urn:xmpp:forward:0'>" + forwardedInside + "</forwarded></result></message>";
}

const std::string kDelay = "<delay xmlns='urn:xmpp:delay' stamp='2026-12-16T00:30:05Z'/>";

TEST(ArchiveResult, ReadsTheArchivedMessageWithTheArchivesTime) {
    auto result = ParseExtension<MsgArchiveMessageResult>(Result(
        kDelay +
        "<message xmlns='jabber:client' from='bob@zumi.test/pc' to='me@zumi.test' id='m1' type='chat' xml:lang='en'>"
        "<body>hi</body><subject>s</subject><thread>t</thread>"
        "<delay xmlns='urn:xmpp:delay' stamp='1999-01-01T00:00:00Z'/>"
        "<markable xmlns='urn:xmpp:chat-markers:0'/>"
        "<reactions xmlns='urn:xmpp:reactions:0' id='m0'><reaction>+1</reaction><reaction/></reactions>"
        "<priority xmlns='zumi:message-priority' alert_interval_sec='abc' expire_at='2026-12-16T01:00:00Z'/>"
        "<waitingRoom xmlns='zumi:message-waitingRoom' callUUID='c1' expireAt='2026-12-16T02:00:00Z'/>"
        "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'><p>hi</p></body>"
        "</html></message>"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->valid());
    EXPECT_EQ(result->queryId(), "q1");
    EXPECT_EQ(result->archiveId(), "A7");
    EXPECT_EQ(result->delayStamp(), "2026-12-16T00:30:05Z");  // the sender's own stamp is not the time
    EXPECT_EQ(result->from(), "bob@zumi.test/pc");
    EXPECT_EQ(result->to(), "me@zumi.test");
    EXPECT_EQ(result->messageId(), "m1");
    EXPECT_EQ(result->language(), "en");
    EXPECT_EQ(result->body(), "hi");
    EXPECT_EQ(result->subject(), "s");
    EXPECT_EQ(result->thread(), "t");
    EXPECT_EQ(result->messageKind(), 1u);
    EXPECT_TRUE(result->hasMarker());
    EXPECT_EQ(result->markerName(), "markable");
    EXPECT_TRUE(result->hasReactions());
    EXPECT_EQ(result->reactionsId(), "m0");
    EXPECT_EQ(result->reactions(), std::vector<std::string>{"+1"});
    EXPECT_TRUE(result->hasPriority());
    EXPECT_EQ(result->alertInterval(), 0);
    EXPECT_EQ(result->priorityExpiry(), "2026-12-16T01:00:00Z");
    EXPECT_EQ(result->waitingRoomCallId(), "c1");
    EXPECT_EQ(result->htmlBody(), "<body xmlns='http://www.w3.org/1999/xhtml'><p>hi</p></body>");

    // Built back: the archive's envelope around a copy of the message; a copy keeps its own.
    std::unique_ptr<MsgArchiveMessageResult> copy(static_cast<MsgArchiveMessageResult*>(result->clone()));
    result.reset();
    const std::string rebuilt = Xml(*copy);
    EXPECT_EQ(rebuilt.rfind("<result xmlns='urn:xmpp:mam:2' queryid='q1'><forwarded xmlns='urn:xmpp:forward:0'>"
                            "<delay xmlns='urn:xmpp:delay' stamp='2026-12-16T00:30:05Z'/><message ",
                            0),
              0u)
        << rebuilt;
    EXPECT_NE(rebuilt.find("<body>hi</body>"), std::string::npos);
}

TEST(ArchiveResult, MessageKindsAndMissingParts) {
    const struct {
        const char* type;
        uint32_t kind;
    } kinds[] = {{"groupchat", 4}, {"headline", 8}, {"error", 2}, {"normal", 16}, {"", 16}, {"shout", 0x80000000u}};
    for (const auto& k : kinds) {
        auto result = ParseExtension<MsgArchiveMessageResult>(
            Result(kDelay + "<message type='" + std::string(k.type) + "'><body>x</body></message>"));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->messageKind(), k.kind) << k.type;
        EXPECT_EQ(result->type(), k.type);
    }
    auto noMessage = ParseExtension<MsgArchiveMessageResult>(Result(kDelay));
    ASSERT_TRUE(noMessage);
    EXPECT_FALSE(noMessage->valid());
    EXPECT_EQ(noMessage->archiveId(), "A7");
    EXPECT_EQ(noMessage->queryId(), "q1");
    EXPECT_EQ(noMessage->delayStamp(), "2026-12-16T00:30:05Z");
    EXPECT_TRUE(noMessage->body().empty());
    EXPECT_FALSE(noMessage->message());
}

TEST(ArchiveResult, ARelayedRoomEventIsReadOnlyWhenTheRoomRelaysIt) {
    auto event = [](const std::string& outerFrom, const std::string& innerFrom) {
        return Result(kDelay + "<message from='" + outerFrom + "' id='outer'><body>outer</body>"
                      "<event xmlns='http://jabber.org/protocol/pubsub#event'><items node='urn:xmpp:mucsub:nodes:messages'>"
                      "<item id='i1'><message from='" + innerFrom + "' type='groupchat' id='inner'><body>inner</body>"
                      "</message></item></items></event></message>");
    };
    const struct {
        const char* name;
        std::string outer, inner;
        bool readsInner;
    } rows[] = {
        {"the room relays a participant's message", "lobby@conference.zumi.test", "lobby@conference.zumi.test/ann",
         true},
        {"a user forges another sender", "mallory@zumi.test/pc", "bob@zumi.test/pc", false},
        {"a user forges a room's message", "mallory@zumi.test/pc", "lobby@conference.zumi.test/ann", false},
        {"no outer sender", "", "lobby@conference.zumi.test/ann", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto result = ParseExtension<MsgArchiveMessageResult>(event(r.outer, r.inner));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->body(), r.readsInner ? "inner" : "outer");
        EXPECT_EQ(result->messageId(), r.readsInner ? "inner" : "outer");
        EXPECT_EQ(result->from(), r.readsInner ? r.inner : r.outer);
        ASSERT_TRUE(result->message());
        EXPECT_EQ(result->message()->findAttribute("id"), "outer");  // the kept element is the archived one
    }
}

TEST(ArchiveDelete, RequestAndAnswers) {
    EXPECT_EQ(Xml(MsgArchiveDelete("bob@zumi.test")), "<query xmlns='zumi:mam-delete'><peer>bob@zumi.test</peer></query>");
    EXPECT_EQ(Xml(MsgArchiveDelete(std::string())), "<query xmlns='zumi:mam-delete'/>");
    auto done = ParseExtension<MsgArchiveDelete>(
        "<iq type='result'><query xmlns='zumi:mam-delete'><peer>bob@zumi.test</peer><value>12</value></query></iq>");
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->isError());
    EXPECT_EQ(done->peer(), "bob@zumi.test");
    EXPECT_EQ(done->deleted(), "12");
    auto failed = ParseExtension<MsgArchiveDelete>(
        "<iq type='result'><query xmlns='zumi:mam-delete'><peer>bob@zumi.test</peer><error>no such chat</error>"
        "</query></iq>");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->isError());
    EXPECT_EQ(failed->error(), "no such chat");
    EXPECT_TRUE(failed->peer().empty());
}

}  // namespace
