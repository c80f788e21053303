// The account-service handlers on a real gloox client (offline harness): who may make them act,
// and what they do with an answer.
#include <gloox/dataform.h>
#include <gloox/jid.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "Network/ZumiTurnService.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;

// Everything the handlers hand on, in order, as text.
struct Recorder : AccountServicesSession, TokenStore, UnreadCountSink {
    std::vector<std::string> calls;
    TokenPair stored;
    void SetTokenPassword(const std::string& p, bool pair) override {
        calls.push_back("password " + p + (pair ? " (pair)" : ""));
    }
    void InvalidateLoginToken(const std::string& t, const std::string& s) override {
        calls.push_back("invalidate " + t + " " + s);
    }
    void InitClinicPresence() override { calls.push_back("clinic"); }
    void EnablePush(const std::string& j, const std::string& n, const std::string& s) override {
        calls.push_back("push " + j + " " + n + " " + s);
    }
    void UpdatedIceServers(uint32_t seconds) override { calls.push_back("ttl " + std::to_string(seconds)); }
    void OnTestResponder(const std::string& r) override { calls.push_back("responder " + r); }
    TokenPair Stored() override { return stored; }
    void Store(const TokenPair& p) override {
        stored = p;
        calls.push_back("store " + p.token + " " + p.series);
    }
    void KeepForCrashRestart(const TokenPair& p) override { calls.push_back("restart " + p.token + " " + p.series); }
    void SetChatUnread(const gloox::JID& peer, bool group, int32_t count, uint64_t recent) override {
        calls.push_back("unread " + peer.full() + (group ? " group " : " ") + std::to_string(count) + " " +
                        std::to_string(recent));
    }
    void ResyncPriorityChat(const gloox::JID& peer, int32_t priority) override {
        calls.push_back("priority " + peer.full() + " " + std::to_string(priority));
    }
    void UpdateMentionCount(const std::string& account, int32_t mentions) override {
        calls.push_back("mentions " + account + " " + std::to_string(mentions));
    }
    void AddRecentChat(const std::string& name, uint64_t recent, bool group) override {
        calls.push_back("recent " + name + (group ? " group " : " ") + std::to_string(recent));
    }
};

class AccountHandlers : public ::testing::Test {
protected:
    AccountHandlers() {
        RegisterAccountServiceExtensions(registry);
        UnreadCountSink::Set(recorder);
        ZumiTurnService::Reset();
    }
    ~AccountHandlers() override {
        UnreadCountSink::Set(nullptr);
        ZumiTurnService::Reset();
    }

    std::vector<std::string> TakeCalls() { return std::exchange(recorder->calls, {}); }

    xmpprig::OfflineHarness harness;  // me@zumi.test/desk
    ExtensionRegistry registry{harness.client()};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    LoginTokenIqHandler loginToken{harness.client(), *recorder, *recorder};
    ExternalServiceDiscoveryIqHandler turn{harness.client(), *recorder};
    TestResponderIqHandler testResponder{harness.client(), *recorder};
    PushRegIqHandler pushReg{harness.client(), *recorder};
    PushEnableIqHandler pushEnable{harness.client()};
    UnreadCountIqHandler unread{harness.client()};
};

std::string Iq(const std::string& type, const std::string& from, const std::string& id, const std::string& payload) {
    const std::string fromAttr = from.empty() ? "" : " from='" + from + "'";
    return "<iq type='" + type + "' id='" + id + "'" + fromAttr + " to='me@zumi.test/desk'>" + payload + "</iq>";
}

TEST_F(AccountHandlers, OnlyTheOwnServersAnswersAct) {
    const struct {
        const char* name;
        std::function<std::string()> send;  // a request of ours, when the answer needs one pending
        std::string type, payload;
        std::vector<std::string> acts;
    } handlers[] = {
        {"login token", nullptr, "result",
         "<query xmlns='zumi:login-token'><token>T1</token><series>S1</series></query>",
         {"store T1 S1", "password T1 S1 (pair)", "clinic", "restart T1 S1"}},
        {"pushed login token", nullptr, "set",
         "<query xmlns='zumi:login-token'><token>T1</token><series>S1</series></query>",
         {"store T1 S1", "password T1 S1 (pair)", "clinic", "restart T1 S1"}},
        {"TURN servers", [this] { return turn.Request(); }, "result",
         "<services xmlns='urn:xmpp:extdisco:2'><service host='turn.zumi.test' type='turn' port='3478' ttl='600' "
         "password='pw'/></services>",
         {"ttl 600"}},
        {"test responder", [this] { return testResponder.Request("me"); }, "result",
         "<query xmlns='zumi:test-responder'><testresponder>echo@zumi.test</testresponder></query>",
         {"responder echo"}},
        {"push registration", nullptr, "result",
         "<command xmlns='http://jabber.org/protocol/commands'><x xmlns='jabber:x:data' type='result'>"
         "<field var='jid'><value>push.zumi.test</value></field><field var='node'><value>n1</value></field>"
         "<field var='secret'><value>s1</value></field></x></command>",
         {"push push.zumi.test n1 s1"}},
        {"unread counters", [this] { return unread.Request(UnreadCount::ALL, ""); }, "result",
         "<query xmlns='zumi:unread-counter'><chat count='0' peer='bob@zumi.test'/></query>",
         {"unread bob@zumi.test 0 0", "priority bob@zumi.test 0", "mentions bob 0"}},
    };
    const struct {
        const char* name;
        std::string from;
        bool acts;
    } senders[] = {
        {"no from", "", true},
        {"the server's domain", "zumi.test", true},
        {"the own bare JID", "me@zumi.test", true},
        {"another resource of ours", "me@zumi.test/phone", false},
        {"another user", "bob@zumi.test/pc", false},
        {"a component", "vjud.zumi.test", false},
    };
    for (const auto& h : handlers) {
        for (const auto& s : senders) {
            SCOPED_TRACE(std::string(h.name) + " from " + s.name);
            recorder->stored = {};
            const std::string id = h.send ? h.send() : "push-1";
            harness.TakeSent();
            harness.Feed(Iq(h.type, s.from, id, h.payload));
            EXPECT_EQ(TakeCalls(), s.acts ? h.acts : std::vector<std::string>{});
            auto answers = harness.TakeSentTags();
            if (h.type == "set") {  // a request is always answered: taken, or refused
                ASSERT_EQ(answers.size(), 1u);
                EXPECT_EQ(answers[0]->findAttribute("type"), s.acts ? "result" : "error");
            } else {
                EXPECT_TRUE(answers.empty());
            }
            if (h.send && !s.acts) {  // the request is still open: the server's answer still counts
                harness.Feed(Iq(h.type, "zumi.test", id, h.payload));
                EXPECT_EQ(TakeCalls(), h.acts);
            }
        }
    }
    EXPECT_EQ(ZumiTurnService::GetIceServers(true).size(), 1u);
}

TEST_F(AccountHandlers, ANewTokenPairReplacesTheOldOneEverywhereAndOnlyFingerprintsAreLogged) {
    zumi_test::LogCapture log;
    const struct {
        const char* name;
        TokenPair stored;
        std::string payload;
        std::vector<std::string> calls;
    } rows[] = {
        {"the first pair", {}, "<token>tokOne</token><series>serOne</series>",
         {"store tokOne serOne", "password tokOne serOne (pair)", "clinic", "restart tokOne serOne"}},
        {"a renewed pair", {"tokOne", "serOne"}, "<token>tokTwo</token><series>serTwo</series>",
         {"store tokTwo serTwo", "password tokTwo serTwo (pair)", "invalidate tokOne serOne", "clinic", "restart tokTwo serTwo"}},
        {"the same pair again", {"tokTwo", "serTwo"}, "<token>tokTwo</token><series>serTwo</series>",
         {"store tokTwo serTwo", "password tokTwo serTwo (pair)", "clinic", "restart tokTwo serTwo"}},
        {"an old pair with a missing half", {"tokTwo", ""}, "<token>tokThree</token><series>serThree</series>",
         {"store tokThree serThree", "password tokThree serThree (pair)", "clinic", "restart tokThree serThree"}},
        {"an error", {"tokThree", "serThree"}, "<token>tokFour</token><error>expired</error>", {}},
        {"no series", {"tokThree", "serThree"}, "<token>tokFour</token><series/>", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        recorder->stored = r.stored;
        harness.Feed(Iq("result", "zumi.test", "t1", "<query xmlns='zumi:login-token'>" + r.payload + "</query>"));
        EXPECT_EQ(TakeCalls(), r.calls);
    }
    EXPECT_TRUE(log.Has("XMPP::LoginTokenIqHandler: Received new token. Old: " + TokenFingerprint("tokOne") + "/" +
                        TokenFingerprint("serOne") + ", New: " + TokenFingerprint("tokTwo") + "/" + TokenFingerprint("serTwo")));
    EXPECT_TRUE(log.Has("XMPP::LoginTokenIqHandler: Invalidating old token " + TokenFingerprint("tokOne")));
    EXPECT_TRUE(log.Has("XMPP::LoginTokenIqHandler: error getting token: expired"));
    EXPECT_TRUE(log.Has("XMPP::LoginTokenIqHandler::handleIq: Received empty token or series"));
    for (const char* secret : {"tokOne", "serOne", "tokTwo", "serTwo", "tokThree", "serThree", "tokFour"})
        EXPECT_FALSE(log.Has(secret)) << secret;
}

// The token requests go to the own server under an id nobody can foresee: a random UUID each.
TEST_F(AccountHandlers, TokenRequestsGoToTheServerEachUnderANewRandomUuid) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const struct {
        const char* name;
        std::function<void()> send;
        std::string type, query;
    } rows[] = {
        {"an empty request", [this] { SendLoginTokenRequest(harness.client(), {}); }, "get",
         "<query xmlns='zumi:login-token'/>"},
        {"a request", [this] { SendLoginTokenRequest(harness.client(), {"T1", "S1"}); }, "get",
         "<query xmlns='zumi:login-token'><token>T1</token><series>S1</series></query>"},
        {"an invalidation", [this] { SendInvalidateToken(harness.client(), {"T0", "S0"}); }, "set",
         "<query xmlns='zumi:invalidate-token'><token>T0</token><series>S0</series></query>"},
        {"another invalidation", [this] { SendInvalidateToken(harness.client(), {"T0", ""}); }, "set",
         "<query xmlns='zumi:invalidate-token'><token>T0</token></query>"},
    };
    std::set<std::string> ids;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.send();
        auto sent = harness.TakeSentTags();
        ASSERT_EQ(sent.size(), 1u);
        const gloox::Tag& iq = *sent[0];
        EXPECT_EQ(iq.name(), "iq");
        EXPECT_EQ(iq.findAttribute("type"), r.type);
        EXPECT_EQ(iq.findAttribute("to"), "zumi.test");
        const std::string id = iq.findAttribute("id");
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        ids.insert(id);
        ASSERT_EQ(iq.children().size(), 1u);
        EXPECT_EQ(iq.children().front()->xml(), r.query);
    }
    EXPECT_EQ(ids.size(), std::size(rows));
}

TEST_F(AccountHandlers, UnreadCountersReachTheRecentChatsOnlyForAPendingRequest) {
    const std::string id = unread.Request(UnreadCount::PEER, "bob@zumi.test/pc");
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->findAttribute("to"), "zumi.test");
    EXPECT_EQ(sent[0]->findAttribute("type"), "get");
    const std::string answer =
        "<query xmlns='zumi:unread-counter'><type>all</type>"
        "<chat count='2' priority_count='1' mention_count='1' peer='b\\20b@zumi.test' recent='1765845005123'/>"
        "<groupchat count='3' peer='team_chat_chat@conference.zumi.test' recent='2000'/>"
        "<groupchat count='0' mention_count='4' peer='quiet_chat@conference.zumi.test'/>"
        "<chat count='-1' peer='neg@zumi.test'/></query>";
    harness.Feed(Iq("result", "zumi.test", "guess", answer));  // an id we never sent
    EXPECT_TRUE(TakeCalls().empty());

    zumi_test::LogCapture log;
    harness.Feed(Iq("result", "zumi.test", id, answer));
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{
                               "unread b\\20b@zumi.test 2 1765845005", "priority b\\20b@zumi.test 1",
                               "mentions b b 1", "recent b b 1765845005",
                               "unread team_chat_chat@conference.zumi.test group 3 2",
                               "priority team_chat_chat@conference.zumi.test 0", "mentions team_chat_chat 0",
                               "recent team_chat group 2",
                               "unread quiet_chat@conference.zumi.test group 0 0",
                               "priority quiet_chat@conference.zumi.test 0", "mentions quiet_chat 4"}));
    EXPECT_TRUE(log.Has("UnreadCountIqHandler: Negative unread count (-1) for neg"));

    harness.Feed(Iq("result", "zumi.test", id, answer));  // answered already
    EXPECT_TRUE(TakeCalls().empty());

    // An error answer without the query ends the request too.
    const std::string failing = unread.Request(UnreadCount::ALL, "");
    harness.TakeSent();
    harness.Feed("<iq type='error' id='" + failing + "' from='zumi.test'><error type='cancel'>"
                 "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_TRUE(log.Has("zumi:unread-counter request failed."));
    harness.Feed(Iq("result", "zumi.test", failing, answer));
    EXPECT_TRUE(TakeCalls().empty());

    // A request to this client is not ours to answer: gloox says so.
    harness.Feed(Iq("get", "bob@zumi.test/pc", "x1", "<query xmlns='zumi:unread-counter'/>"));
    auto refusal = harness.TakeSentTags();
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0]->findAttribute("type"), "error");
}

TEST_F(AccountHandlers, TurnServersGoToTheTurnServiceWithTheirShortestLifetime) {
    const std::string services =
        "<services xmlns='urn:xmpp:extdisco:2'><service host='a' type='turn' ttl='86400'/>"
        "<service host='b' type='turns' ttl='0'/><service host='a' type='stun' ttl='3600'/></services>";
    harness.Feed(Iq("result", "zumi.test", turn.Request(), services));
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"ttl 3600"});
    const auto servers = ZumiTurnService::GetIceServers(true);
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[1].host, "b");

    harness.Feed(Iq("result", "zumi.test", turn.Request(), "<services xmlns='urn:xmpp:extdisco:2'/>"));  // nothing changes
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(ZumiTurnService::GetIceServers(true).size(), 3u);
}

// Relays and the demo peer come only from the own server's answer to a query of ours: an
// answer nobody asked for, or one pushed as a request, changes nothing, whoever sends it.
TEST_F(AccountHandlers, UnrequestedTurnServersAndTestRespondersAreIgnored) {
    const struct {
        const char* name;
        std::string payload;
    } payloads[] = {
        {"TURN servers", "<services xmlns='urn:xmpp:extdisco:2'><service host='evil' type='turn' ttl='60'/></services>"},
        {"test responder", "<query xmlns='zumi:test-responder'><testresponder>eve@zumi.test</testresponder></query>"},
    };
    for (const auto& p : payloads)
        for (const char* type : {"result", "set", "get"})
            for (const char* from : {"", "zumi.test", "eve@zumi.test/pc"}) {
                SCOPED_TRACE(std::string(p.name) + " " + type + " from '" + from + "'");
                harness.Feed(Iq(type, from, "guess-1", p.payload));
                EXPECT_TRUE(TakeCalls().empty());
                auto answers = harness.TakeSentTags();
                if (std::string(type) != "result") {
                    ASSERT_EQ(answers.size(), 1u);
                    EXPECT_EQ(answers[0]->findAttribute("type"), "error");
                }
            }
    EXPECT_TRUE(ZumiTurnService::GetIceServers(true).empty());
}

TEST_F(AccountHandlers, PushIsEnabledOnlyForAResultNamingANode) {
    const std::string form = [](const std::string& jid) {
        return "<command xmlns='http://jabber.org/protocol/commands'><x xmlns='jabber:x:data' type='result'>"
               "<field var='jid'><value>" + jid + "</value></field><field var='node'><value>n1</value></field>"
               "</x></command>";
    }("push.zumi.test");
    harness.Feed(Iq("error", "zumi.test", "p1", form));
    harness.Feed(Iq("result", "zumi.test", "p2",
                    "<command xmlns='http://jabber.org/protocol/commands'><x xmlns='jabber:x:data' type='result'>"
                    "<field var='jid'/><field var='node'><value>n1</value></field></x></command>"));
    zumi_test::LogCapture log;
    harness.Feed(Iq("result", "zumi.test", "p3",
                    "<command xmlns='http://jabber.org/protocol/commands'><error>denied</error></command>"));
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(log.Has("Error registering for push notification denied"));
    harness.Feed(Iq("result", "zumi.test", "p4", form));
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"push push.zumi.test n1 "});

    // A command to this client is refused by gloox; an enable answer is only logged.
    harness.Feed(Iq("set", "bob@zumi.test/pc", "c1", form));
    auto refusal = harness.TakeSentTags();
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0]->findAttribute("type"), "error");
    harness.Feed(Iq("result", "zumi.test", "e1", "<enable xmlns='urn:xmpp:push:0'/>"));
    EXPECT_TRUE(log.Has("XMPP::PushEnableIqHandler::handleIq: Got Push Enable Iq"));
    EXPECT_TRUE(TakeCalls().empty());
}

TEST(SoftwareVersion, AnAnswerCountsOnceAndOnlyFromThePeerAsked) {
    xmpprig::OfflineHarness harness;
    SoftwareVersionIqHandler handler(harness.client());
    std::vector<std::string> answers;
    auto record = [&](bool ok, const std::string& os, const std::string& name, const std::string& version) {
        answers.push_back((ok ? "ok " : "failed ") + os + "/" + name + "/" + version);
    };
    const std::string version =
        "<query xmlns='jabber:iq:version'><name>Zumi</name><version>1.2</version><os>Linux</os></query>";
    auto answer = [&](const std::string& type, const std::string& from, const std::string& id,
                      const std::string& payload) {
        harness.Feed("<iq type='" + type + "' id='" + id + "' from='" + from + "'>" + payload + "</iq>");
    };

    const std::string first = handler.Query(gloox::JID("bob@zumi.test/pc"), record);
    const std::string second = handler.Query(gloox::JID("bob@zumi.test/pc"), record);
    EXPECT_NE(first, second);
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->findAttribute("id"), first);
    EXPECT_EQ(sent[0]->findAttribute("to"), "bob@zumi.test/pc");
    EXPECT_TRUE(sent[0]->findChild("query", "xmlns", "jabber:iq:version"));

    answer("result", "mallory@zumi.test/pc", first, version);  // a guessed id
    answer("result", "bob@zumi.test/phone", first, version);
    answer("result", "bob@zumi.test/pc", "guess", version);
    EXPECT_TRUE(answers.empty());
    answer("result", "bob@zumi.test/pc", first, version);
    answer("result", "bob@zumi.test/pc", first, version);  // a second answer
    EXPECT_EQ(answers, std::vector<std::string>{"ok Linux/Zumi/1.2"});

    answer("error", "bob@zumi.test/pc", second,
           version + "<error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    EXPECT_EQ(answers.back(), "failed //");
    EXPECT_EQ(handler.Pending(), 0u);

    const std::string empty = handler.Query(gloox::JID("bob@zumi.test/pc"), record);
    answer("result", "bob@zumi.test/pc", empty, "");  // no version in the answer: a failure, not silence
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers.back(), "failed //");
}

TEST(DirectorySearch, ResultFormsBecomeRecordsAndEachStateGoesAfterItsOneCallback) {
    xmpprig::OfflineHarness harness;
    DirectorySearch search(harness.client());
    std::vector<std::pair<std::string, std::vector<SearchResultItem>>> calls;
    auto callback = [&](const std::string& text, const std::vector<SearchResultItem>& items) {
        calls.emplace_back(text, items);
    };
    const std::string results =
        "<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='result'><title>Found</title>"
        "<reported><field var='jid'/><field var='first'/></reported>"
        "<item><field var='jid'><value>ann@zumi.test</value></field><field var='first'><value>Ann</value></field>"
        "<field var='email'><value>ann@example.org</value></field><field var='orgunit'><value>ENT</value></field>"
        "</item><item><field var='jid'/><field var='last'><value>Bee</value></field><field var='x'><value>?</value>"
        "</field></item></x></query>";
    auto answer = [&](const std::string& type, const std::string& from, const std::string& payload) {
        auto sent = harness.TakeSentTags();
        ASSERT_EQ(sent.size(), 1u);
        harness.Feed("<iq type='" + type + "' id='" + sent[0]->findAttribute("id") + "' from='" + from + "'>" +
                     payload + "</iq>");
    };

    search.Search({.user = "ann", .first = "A"}, "s1", callback);
    auto request = harness.TakeSentTags();
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0]->findAttribute("to"), "vjud.zumi.test");
    EXPECT_EQ(request[0]->findAttribute("type"), "set");
    const gloox::DataForm form(request[0]->findChild("query")->findChild("x"));
    std::vector<std::string> vars;
    for (const auto* f : form.fields()) vars.push_back(f->name() + "=" + f->value());
    EXPECT_EQ(vars, (std::vector<std::string>{"user=ann", "first=A", "last=", "nick=", "email=", "orgname=",
                                              "orgunit="}));
    harness.Feed("<iq type='result' id='" + request[0]->findAttribute("id") + "' from='vjud.zumi.test'>" + results +
                 "</iq>");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "s1");
    EXPECT_EQ(calls[0].second, (std::vector<SearchResultItem>{{"ann", "Ann", "", "", "ann@example.org", "", "ENT"},
                                                               {"", "", "Bee", "", "", "", ""}}));
    EXPECT_EQ(search.Pending(), 0u);

    const struct {
        const char* name;
        std::string type, from, payload;
    } failures[] = {
        {"an error", "error", "vjud.zumi.test",
         "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"},
        {"a result from someone else", "result", "mallory@zumi.test/pc", results},
        {"a form without items", "result", "vjud.zumi.test",
         "<query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='result'/></query>"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        calls.clear();
        search.Search({.user = "bob@zumi.test"}, f.name, callback);
        answer(f.type, f.from, f.payload);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, f.name);
        EXPECT_TRUE(calls[0].second.empty());
        EXPECT_EQ(search.Pending(), 0u);
    }

    calls.clear();
    search.Search({.user = "cat"}, "legacy", callback);
    answer("result", "vjud.zumi.test",
           "<query xmlns='jabber:iq:search'><item jid='cat@zumi.test'><first>Cat</first></item></query>");
    EXPECT_TRUE(calls.empty());  // the legacy form reaches nobody, and the state still goes
    EXPECT_EQ(search.Pending(), 0u);
}

}  // namespace
