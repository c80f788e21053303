// Golden tables of the account-service extensions: what each writes, what each reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

std::string InIq(const std::string& element) { return "<iq type='result' from='zumi.test'>" + element + "</iq>"; }

TEST(UnreadCount, RequestsByKind) {
    const struct {
        UnreadCount::UnreadType kind;
        std::string peer, xml;
    } rows[] = {
        {UnreadCount::ALL, "", "<query xmlns='zumi:unread-counter'><type>all</type></query>"},
        {UnreadCount::GROUPCHAT, "", "<query xmlns='zumi:unread-counter'><type>groupchat</type></query>"},
        {UnreadCount::PEER, "bob@zumi.test/pc",
         "<query xmlns='zumi:unread-counter'><type>peer</type><peer>bob@zumi.test</peer></query>"},
        {UnreadCount::PEER, "", "<query xmlns='zumi:unread-counter'><type>peer</type><peer/></query>"},
        {UnreadCount::UNSET, "bob@zumi.test", "<query xmlns='zumi:unread-counter'/>"},
    };
    for (const auto& r : rows) EXPECT_EQ(Xml(UnreadCount(r.kind, r.peer)), r.xml);
    EXPECT_EQ(UnreadCount::typeFromName("chat"), UnreadCount::CHAT);
    EXPECT_EQ(UnreadCount::typeFromName("Chat"), UnreadCount::UNSET);
    EXPECT_EQ(UnreadCount::getTypeName(UnreadCount::UNSET), "");
}

TEST(UnreadCount, ReadsItemsNamedAfterTheirKindAndSkipsMalformedOnes) {
    zumi_test::LogCapture log;
    auto parsed = ParseExtension<UnreadCount>(InIq(
        "<query xmlns='zumi:unread-counter'><type>all</type>"
        "<chat count='3' priority_count='1' mention_count='2' peer='bob@zumi.test' recent='1765845005123'/>"
        "<groupchat count='5abc' peer='lobby_chat@conference.zumi.test'/>"
        "<chat count='abc' peer='carol@zumi.test'/>"
        "<chat peer='dave@zumi.test'/>"
        "<chat count='1'/>"
        "<chat count='2' priority_count='x' peer='erin@zumi.test'/>"
        "<chat count='99999999999' peer='frank@zumi.test'/>"
        "<item count='7' peer='ghost@zumi.test'/>"
        "<peer>bob@zumi.test</peer>"
        "<all count='-2' mention_count='' peer='ivy@zumi.test' recent='999'/>"
        "</query>"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind(), UnreadCount::ALL);
    const struct {
        int32_t count, priority, mention;
        std::string peer;
        UnreadCount::UnreadType kind;
        uint64_t recent;
    } expected[] = {
        {3, 1, 2, "bob@zumi.test", UnreadCount::CHAT, 1765845005},
        {5, 0, 0, "lobby_chat@conference.zumi.test", UnreadCount::GROUPCHAT, 0},
        {-2, 0, 0, "ivy@zumi.test", UnreadCount::ALL, 0},
    };
    ASSERT_EQ(parsed->items().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& item = parsed->items()[i];
        EXPECT_EQ(item.count, expected[i].count);
        EXPECT_EQ(item.priorityCount, expected[i].priority);
        EXPECT_EQ(item.mentionCount, expected[i].mention);
        EXPECT_EQ(item.peer.full(), expected[i].peer);
        EXPECT_EQ(item.kind, expected[i].kind);
        EXPECT_EQ(item.recent, expected[i].recent);
    }
    EXPECT_EQ(log.Count("malformed unread counter item"), 6u);  // abc, no count, no peer, x, too big, <peer/>

    auto empty = ParseExtension<UnreadCount>(InIq("<query xmlns='zumi:unread-counter'><type>chat</type></query>"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind(), UnreadCount::CHAT);
    EXPECT_TRUE(empty->items().empty());
}

TEST(LoginToken, RequestsAndAnswers) {
    EXPECT_EQ(Xml(LoginToken("", "")), "<query xmlns='zumi:login-token'/>");
    EXPECT_EQ(Xml(LoginToken("T1", "S1")), "<query xmlns='zumi:login-token'><token>T1</token><series>S1</series></query>");
    EXPECT_EQ(Xml(InvalidateToken("T0", "")), "<query xmlns='zumi:invalidate-token'><token>T0</token></query>");
    const struct {
        const char* name;
        std::string inside;
        std::string token, series, error;
    } rows[] = {
        {"a new pair", "<token>T2</token><series>S2</series>", "T2", "S2", ""},
        {"an error answer", "<error>expired</error>", "", "", "expired"},
        {"an error beside a pair", "<token>T2</token><error>expired</error><series>S2</series>", "", "", "expired"},
        {"an empty error", "<error/><token>T2</token>", "", "", "(no text)"},
        {"a token without series", "<token>T2</token><series/>", "T2", "", ""},
        {"nothing", "", "", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto parsed = ParseExtension<LoginToken>(InIq("<query xmlns='zumi:login-token'>" + r.inside + "</query>"));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->token(), r.token);
        EXPECT_EQ(parsed->series(), r.series);
        EXPECT_EQ(parsed->error(), r.error);
    }
    zumi_test::LogCapture log;
    auto invalidate = ParseExtension<InvalidateToken>(InIq("<query xmlns='zumi:invalidate-token'><token>T</token></query>"));
    ASSERT_TRUE(invalidate);
    EXPECT_TRUE(invalidate->token().empty());
    EXPECT_TRUE(log.Has("Should not receive InvalidateToken"));
}

TEST(LoginToken, FingerprintIsTheStartOfTheMd5Digest) {
    EXPECT_EQ(TokenFingerprint(""), "(empty)");
    EXPECT_EQ(TokenFingerprint("abc"), "90015098");  // MD5("abc") = 900150983cd24fb0…
    EXPECT_EQ(TokenFingerprint("The quick brown fox jumps over the lazy dog"), "9e107d9d");
}

TEST(ExternalServiceDiscovery, EntriesWithTtlAndTheShortestLifetime) {
    EXPECT_EQ(Xml(ExternalServiceDiscovery()), "<services xmlns='urn:xmpp:extdisco:2'/>");
    zumi_test::LogCapture log;
    auto parsed = ParseExtension<ExternalServiceDiscovery>(InIq(
        "<services xmlns='urn:xmpp:extdisco:2'>"
        "<service host='turn.zumi.test' type='turn' port='3478' ttl='86400' username='u1' password='p1' "
        "transport='udp' expires='2026-12-16T00:00:00Z'/>"
        "<service host='turn.zumi.test' type='turns' port='+5349' ttl='3600' transport='tcp'/>"
        "<server host='stun.zumi.test' type='stun' port='3478 ' ttl='-5'/>"
        "<service type='stun' port='34x' ttl=''/>"
        "<service host='h' port='2147483648' ttl='0'/>"
        "<service host='h' port=''/>"
        "</services>"));
    ASSERT_TRUE(parsed);
    const auto& s = parsed->services();
    const struct {
        std::string host, type;
        int port, ttl;
    } expected[] = {{"turn.zumi.test", "turn", 3478, 86400}, {"turn.zumi.test", "turns", 5349, 3600},
                    {"stun.zumi.test", "stun", 0, -5},       {"", "stun", 0, 0},
                    {"h", "", 0, 0},                         {"h", "", 0, 0}};
    ASSERT_EQ(s.size(), std::size(expected));
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].host, expected[i].host) << i;
        EXPECT_EQ(s[i].type, expected[i].type) << i;
        EXPECT_EQ(s[i].port, expected[i].port) << i;
        EXPECT_EQ(s[i].ttl, expected[i].ttl) << i;
    }
    EXPECT_EQ(s[0].username, "u1");
    EXPECT_EQ(s[0].password, "p1");
    EXPECT_EQ(s[0].transport, "udp");
    EXPECT_EQ(log.Count("ExternalServiceDiscovery::ExternalServiceDiscovery invalid port:"), 3u);
    EXPECT_EQ(log.Count("ExternalServiceDiscovery::ExternalServiceDiscovery invalid ttl:"), 0u);
    EXPECT_FALSE(log.Has("p1"));

    EXPECT_EQ(ExternalServiceDiscovery::ShortestLifetime(s), 3600u);  // a negative ttl never wins
    EXPECT_EQ(ExternalServiceDiscovery::ShortestLifetime({}), 604800u);
    ExternalService noTtl;
    EXPECT_EQ(ExternalServiceDiscovery::ShortestLifetime({noTtl, noTtl}), 604800u);
}

TEST(PushRegistration, CommandEnableAndAnswers) {
    EXPECT_EQ(Xml(PushReg("dev-token", "register-push")),
              "<command xmlns='http://jabber.org/protocol/commands' node='register-push' action='execute'>"
              "<x xmlns='jabber:x:data' type='submit'><field var='token'><value>dev-token</value></field>"
              "<field var='app-id'><value>" + kPushAppId + "</value></field></x></command>");
    EXPECT_EQ(Xml(PushReg("", "")),
              "<command xmlns='http://jabber.org/protocol/commands' action='execute'>"
              "<x xmlns='jabber:x:data' type='submit'><field var='app-id'><value>" + kPushAppId +
                  "</value></field></x></command>");
    EXPECT_EQ(Xml(PushEnable("push.zumi.test", "n1", "s3cr3t", "u-1", "", "aes-gcm")),
              "<enable xmlns='urn:xmpp:push:0' jid='push.zumi.test' node='n1' uuid='u-1' encryption_method='aes-gcm'>"
              "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>"
              "http://jabber.org/protocol/pubsub#publish-options</value></field><field var='secret'>"
              "<value>s3cr3t</value></field></x></enable>");
    EXPECT_EQ(Xml(PushEnable("push.zumi.test", "n1", "", "u-1", "", "aes-gcm")),
              "<enable xmlns='urn:xmpp:push:0' jid='push.zumi.test' node='n1' uuid='u-1' encryption_method='aes-gcm'/>");

    const std::string form =
        "<x xmlns='jabber:x:data' type='result'><field var='jid'><value>push.zumi.test</value></field>"
        "<field var='node'><value>n1</value></field><field var='secret'><value>s3cr3t</value></field></x>";
    const struct {
        const char* name;
        std::string inside;
        std::string jid, node, secret;
        bool error;
    } rows[] = {
        {"a node", form, "push.zumi.test", "n1", "s3cr3t", false},
        {"an error beside a form", "<error>denied</error>" + form, "", "", "", true},
        {"a form in another namespace", "<x xmlns='urn:other'><field var='jid'><value>j</value></field></x>", "", "", "",
         false},
        {"a jid without value", "<x xmlns='jabber:x:data' type='result'><field var='jid'/><field var='node'>"
                                "<value>n1</value></field></x>",
         "", "n1", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto parsed = ParseExtension<PushReg>(
            InIq("<command xmlns='http://jabber.org/protocol/commands' status='completed'>" + r.inside + "</command>"));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->jid(), r.jid);
        EXPECT_EQ(parsed->node(), r.node);
        EXPECT_EQ(parsed->secret(), r.secret);
        EXPECT_EQ(parsed->isError(), r.error);
    }
    auto enable = ParseExtension<PushEnable>(InIq(
        "<enable xmlns='urn:xmpp:push:0' jid='a' node='b' uuid='c' encryption_key='k' encryption_method='m'/>"));
    ASSERT_TRUE(enable);
    EXPECT_EQ(Xml(*enable), "<enable xmlns='urn:xmpp:push:0'/>");  // nothing of a received one is read
}

TEST(TestResponder, QueryReportAndCallLog) {
    const struct {
        std::string built, xml;
    } rows[] = {
        {Xml(TestResponder("alice")),
         "<query xmlns='zumi:test-responder'><testresponder>alice</testresponder></query>"},
        {Xml(TestResponder("")), "<query xmlns='zumi:test-responder'/>"},
        {Xml(ReportService("", "", "")), "<query xmlns='zumi:report-service'/>"},
        {Xml(ReportService("log", "10.0.0.1", "t")),
         "<query xmlns='zumi:report-service'><service-log>log</service-log><ip-address>10.0.0.1</ip-address>"
         "<type>t</type></query>"},
        {Xml(CallLog("missed", "bob", "")),
         "<query xmlns='zumi:call-log'><dest-zumiid>bob</dest-zumiid><type>missed</type></query>"},
        {Xml(CallLog("ended", "bob", "65")),
         "<query xmlns='zumi:call-log'><dest-zumiid>bob</dest-zumiid><duration>65</duration><type>ended</type></query>"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.built, r.xml);

    auto unavailable = ParseExtension<TestResponder>(
        InIq("<query xmlns='zumi:test-responder'><testresponder>unavailable</testresponder></query>"));
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->text(), "unavailable");
    zumi_test::LogCapture log;
    auto error = ParseExtension<TestResponder>(
        InIq("<query xmlns='zumi:test-responder'><error>busy</error><testresponder>x</testresponder></query>"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "");
    EXPECT_TRUE(log.Has("TestResponder: error getting token busy"));
}

TEST(AccountServices, AddressHelpers) {
    EXPECT_EQ(AddressToUserId("echo@zumi.test", "zumi.test"), "echo");
    EXPECT_EQ(AddressToUserId("echo@zumi.test/res", "zumi.test"), "echo");
    EXPECT_EQ(AddressToUserId("unavailable", "zumi.test"), "unavailable");
    EXPECT_EQ(AddressToUserId("echo@other.test", "zumi.test"), "echo@other.test");
    EXPECT_EQ(AddressToUserId("", "zumi.test"), "");
    EXPECT_EQ(GroupChatRoomName("team_chat_chat@conference.zumi.test"), "team_chat");
    EXPECT_EQ(GroupChatRoomName("lobby@conference.zumi.test"), "lobby@conference.zumi.test");
}

}  // namespace
