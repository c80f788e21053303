// The Jingle session layer on a real gloox client without a server: which IQs make, change and
// end sessions, what is answered, what is sent, and what reaches the handler.
#include <gloox/error.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "XMPP/Jingle/JingleTestPayloads.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP::Jingle;

struct RecordingHandler : SessionHandler {
    std::vector<std::string> events;
    std::unique_ptr<gloox::StanzaExtension> last;  // a clone of the last payload
    void handleSessionAction(Action action, const std::shared_ptr<Session>& session,
                             const Session::Jingle& jingle) override {
        events.push_back(ActionName(action) + " " + session->sid() + " " + std::to_string(jingle.plugins().size()));
        last.reset(jingle.clone());
    }
    void handleSessionActionError(Action action, const std::shared_ptr<Session>& session,
                                  const gloox::Error* error) override {
        events.push_back("error " + ActionName(action) + " " + session->sid() + " " +
                         std::to_string(error ? error->error() : -1));
    }
    void handleIncomingSession(const std::shared_ptr<Session>& session) override {
        events.push_back("incoming " + session->remote().full() + " " + session->sid());
    }
    bool admitSession(const gloox::JID& from, const Session::Jingle&) override { return from.bare() != refused; }
    std::string refused;  // the bare JID whose offers are refused
};

const std::string kBob = "bob@zumi.test/pc";
const std::string kMallory = "mallory@zumi.test/x";

std::string JingleIq(const std::string& type, const std::string& id, const std::string& from,
                     const std::string& action, const std::string& sid, const std::string& inner = {},
                     const std::string& extra = {}) {
    return "<iq type='" + type + "' id='" + id + "' from='" + from + "' to='me@zumi.test/desk'>"
           "<jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' sid='" + sid + "'" + extra + ">" + inner +
           "</jingle></iq>";
}

class JingleSessions : public ::testing::Test {
protected:
    JingleSessions() { RegisterJinglePlugins(manager); }

    // The one stanza the client wrote since the last look.
    std::unique_ptr<gloox::Tag> OnlySent() {
        auto sent = harness.TakeSentTags();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? nullptr : std::move(sent.front());
    }
    // Bob opens session `sid` with us.
    void BobInitiates(const std::string& sid) {
        harness.Feed(JingleIq("set", "i-" + sid, kBob, "session-initiate", sid, "<content name='0'/>",
                              " initiator='" + kBob + "'"));
        harness.TakeSent();
    }
    static PluginList OneContent() {
        PluginList list;
        list.push_back(std::make_unique<Content>("0", PluginList{}));
        return list;
    }

    xmpprig::OfflineHarness harness;
    XMPP::ExtensionRegistry registry{harness.client()};
    RecordingHandler handler;
    SessionManager manager{harness.client(), registry, handler};
};

TEST_F(JingleSessions, AnIncomingSessionIsAcknowledgedThenReportedAndEndsWithItsTerminate) {
    harness.Feed(JingleIq("set", "i1", kBob, "session-initiate", "s1", "<content name='0'/><content name='1'/>",
                          " initiator='" + kBob + "'"));
    auto ack = OnlySent();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->xml(), "<iq to='" + kBob + "' id='i1' type='result' xmlns='jabber:client'/>");
    EXPECT_EQ(handler.events, (std::vector<std::string>{"incoming " + kBob + " s1", "session-initiate s1 2"}));
    auto session = manager.findSession(gloox::JID(kBob), "s1");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state(), Session::Pending);
    EXPECT_EQ(session->initiator().full(), kBob);
    EXPECT_EQ(session->responder().full(), "me@zumi.test/desk");

    // A sid that differs by case is another session, and not a session-initiate: refused.
    harness.Feed(JingleIq("set", "t0", kBob, "transport-info", "S1"));
    EXPECT_EQ(OnlySent()->findAttribute("type"), "error");

    harness.Feed(JingleIq("set", "t1", kBob, "transport-info", "s1", "<content name='0'/>"));
    EXPECT_EQ(OnlySent()->findAttribute("id"), "t1");
    harness.Feed(JingleIq("set", "x1", kBob, "session-terminate", "s1", "<reason><success/></reason>"));
    EXPECT_EQ(OnlySent()->findAttribute("id"), "x1");
    EXPECT_EQ(handler.events.back(), "session-terminate s1 1");
    EXPECT_EQ(session->state(), Session::Ended);
    // Ended while it rang: never accepted (a refusal, where an accepted one is a hang-up).
    EXPECT_FALSE(session->accepted());
    EXPECT_FALSE(manager.findSession(gloox::JID(kBob), "s1"));
    EXPECT_FALSE(session->transportInfo(std::make_unique<Content>("0", PluginList{})));
    EXPECT_TRUE(harness.TakeSent().empty());
}

// Only the peer of a session acts on it, and only a session-initiate makes one.
TEST_F(JingleSessions, ActionsOnNoSessionOfTheSenderAreRefusedAndChangeNothing) {
    BobInitiates("s1");
    handler.events.clear();
    const struct {
        std::string from, action, sid;
    } rows[] = {
        {kMallory, "transport-info", "s1"},  {kMallory, "session-terminate", "s1"},
        {kMallory, "session-accept", "s1"},  {"bob@zumi.test/other", "source-add", "s1"},
        {kBob, "transport-info", "s2"},      {kBob, "source-remove", "s2"},
        {kBob, "nonsense", "s2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from + " " + r.action + " " + r.sid);
        harness.Feed(JingleIq("set", "h1", r.from, r.action, r.sid, "<reason><gone/></reason>"));
        auto answer = OnlySent();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->findAttribute("type"), "error");
        EXPECT_EQ(answer->findAttribute("id"), "h1");
        EXPECT_EQ(answer->findAttribute("to"), r.from);
        const gloox::Tag* error = answer->findChild("error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->findAttribute("type"), "cancel");
        EXPECT_TRUE(error->findChild("item-not-found"));
        EXPECT_TRUE(error->findChild("unknown-session", "xmlns", "urn:xmpp:jingle:errors:1"));
    }
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(manager.sessionCount(), 1u);
    EXPECT_EQ(manager.findSession(gloox::JID(kBob), "s1")->state(), Session::Pending);

    // No session without a sid; stray results and errors are never answered.
    harness.Feed(JingleIq("set", "e1", kBob, "session-initiate", ""));
    auto refused = OnlySent();
    ASSERT_TRUE(refused && refused->findChild("error"));
    EXPECT_TRUE(refused->findChild("error")->findChild("bad-request"));
    harness.Feed(JingleIq("error", "e2", kMallory, "session-terminate", "s1"));
    harness.Feed(JingleIq("result", "e3", kMallory, "session-initiate", "s9"));
    EXPECT_TRUE(harness.TakeSent().empty());
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(manager.sessionCount(), 1u);
}

// A refused offer gets "service-unavailable" (XEP-0166 6.3: it tells a stranger nothing) and
// leaves no session; an admitted peer holds a bounded share of the table, and once a session
// of his ends there is room again.
TEST_F(JingleSessions, RefusedOffersLeaveNothingAndAPeersSessionsAreBounded) {
    handler.refused = "mallory@zumi.test";
    for (int i = 0; i < 2000; ++i) {
        harness.Feed(JingleIq("set", "m" + std::to_string(i), kMallory, "session-initiate", "x" + std::to_string(i),
                              "<content name='0'/>", " initiator='" + kMallory + "'"));
        auto answer = OnlySent();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->findAttribute("type"), "error") << answer->xml();
        const gloox::Tag* error = answer->findChild("error");
        ASSERT_TRUE(error && error->findChild("service-unavailable")) << answer->xml();
        EXPECT_EQ(error->findAttribute("type"), "cancel");
    }
    EXPECT_EQ(manager.sessionCount(), 0u);
    EXPECT_TRUE(handler.events.empty());

    const size_t bound = SessionManager::kMaxSessionsPerPeer;
    for (size_t i = 0; i < bound + 50; ++i) {
        SCOPED_TRACE(i);
        const std::string sid = "b" + std::to_string(i);
        harness.Feed(JingleIq("set", "i" + sid, kBob, "session-initiate", sid, "<content name='0'/>",
                              " initiator='" + kBob + "'"));
        auto answer = OnlySent();
        ASSERT_TRUE(answer);
        if (i < bound) {
            EXPECT_EQ(answer->findAttribute("type"), "result");
        } else {
            EXPECT_EQ(answer->findAttribute("type"), "error");
            EXPECT_TRUE(answer->findChild("error") && answer->findChild("error")->findChild("resource-constraint"))
                << answer->xml();
        }
    }
    EXPECT_EQ(manager.sessionCount(), bound);
    // Another resource of the same account shares the share.
    harness.Feed(JingleIq("set", "o1", "bob@zumi.test/other", "session-initiate", "o1", "<content name='0'/>",
                          " initiator='bob@zumi.test/other'"));
    EXPECT_EQ(OnlySent()->findAttribute("type"), "error");
    harness.Feed(JingleIq("set", "x1", kBob, "session-terminate", "b0", "<reason><success/></reason>"));
    EXPECT_EQ(OnlySent()->findAttribute("type"), "result");
    manager.discardSession(gloox::JID(kBob), "b1");
    harness.Feed(JingleIq("set", "n1", kBob, "session-initiate", "n1", "<content name='0'/>", " initiator='" + kBob + "'"));
    harness.Feed(JingleIq("set", "n2", kBob, "session-initiate", "n2", "<content name='0'/>", " initiator='" + kBob + "'"));
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->findAttribute("type"), "result");
    EXPECT_EQ(sent[1]->findAttribute("type"), "result");
    EXPECT_EQ(manager.sessionCount(), bound);
}

TEST_F(JingleSessions, AReceivedErrorOfAKnownSessionIsReportedAndNotAnswered) {
    BobInitiates("s1");
    handler.events.clear();
    harness.Feed("<iq type='error' id='z1' from='" + kBob + "'><jingle xmlns='urn:xmpp:jingle:1' "
                 "action='transport-info' sid='s1'/><error type='cancel'><item-not-found "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_TRUE(harness.TakeSent().empty());
    EXPECT_EQ(handler.events,
              std::vector<std::string>{"error transport-info s1 " + std::to_string(gloox::StanzaErrorItemNotFound)});
    EXPECT_EQ(manager.findSession(gloox::JID(kBob), "s1")->state(), Session::Pending);
}

TEST_F(JingleSessions, LocalActionsSendOnlyInTheirStatesWithFreshIds) {
    auto session = manager.createSession(gloox::JID(kBob), "l1");
    ASSERT_TRUE(session);
    EXPECT_EQ(manager.createSession(gloox::JID(kBob), "l1"), session);
    EXPECT_FALSE(manager.createSession(gloox::JID(), "l1"));
    EXPECT_FALSE(manager.createSession(gloox::JID(kBob), ""));
    EXPECT_EQ(session->initiator().full(), "me@zumi.test/desk");

    // Nothing to do before the session starts, nor without plugins.
    EXPECT_FALSE(session->sessionAccept(OneContent()));
    EXPECT_FALSE(session->sessionTerminate(std::make_unique<Session::Reason>(Session::Reason::Cancel)));
    EXPECT_FALSE(session->transportInfo(std::make_unique<Content>("0", PluginList{})));
    EXPECT_FALSE(session->sessionInitiate(PluginList{}));
    EXPECT_TRUE(harness.TakeSent().empty());

    ASSERT_TRUE(session->sessionInitiate(OneContent()));
    EXPECT_FALSE(session->sessionInitiate(OneContent()));
    auto initiate = OnlySent();
    ASSERT_TRUE(initiate);
    const std::string id = initiate->findAttribute("id");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(initiate->xml(), "<iq to='" + kBob + "' id='" + id + "' type='set' xmlns='jabber:client'>"
                               "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' "
                               "initiator='me@zumi.test/desk' sid='l1'><content creator='initiator' name='0' senders='both'/>"
                               "</jingle></iq>");
    EXPECT_EQ(session->state(), Session::Pending);

    // The peer accepts: its responder is recorded; our later actions carry neither party.
    harness.Feed(JingleIq("set", "a1", kBob, "session-accept", "l1", "<content name='0'/>",
                          " responder='" + kBob + "'"));
    harness.TakeSent();
    EXPECT_EQ(session->state(), Session::Active);
    EXPECT_EQ(session->responder().full(), kBob);
    ASSERT_TRUE(session->transportInfo(std::make_unique<Content>("0", PluginList{})));
    ASSERT_TRUE(session->sourceAdd(OneContent()));
    ASSERT_TRUE(session->sourceRemove(OneContent()));
    ASSERT_TRUE(session->transportAccept(OneContent()));
    ASSERT_TRUE(session->contentModify(std::make_unique<Content>("video", PluginList{})));
    ASSERT_TRUE(session->contentAdd(OneContent()));
    ASSERT_TRUE(session->contentAccept(OneContent()));
    {
        PluginList refused = OneContent();
        refused.push_back(std::make_unique<Session::Reason>(Session::Reason::FailedApplication));
        ASSERT_TRUE(session->contentReject(std::move(refused)));
    }
    // A content action names at least one content.
    EXPECT_FALSE(session->contentAdd(PluginList{}));
    EXPECT_FALSE(session->contentAccept(PluginList{}));
    EXPECT_FALSE(session->contentReject(PluginList{}));
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 8u);
    std::vector<std::string> ids;
    for (const auto& s : sent) {
        const gloox::Tag* jingle = s->findChild("jingle");
        ASSERT_TRUE(jingle);
        EXPECT_FALSE(jingle->hasAttribute("initiator"));
        EXPECT_FALSE(jingle->hasAttribute("responder"));
        ids.push_back(s->findAttribute("id"));
        EXPECT_NE(ids.back(), id);
        ids.push_back(jingle->findAttribute("action"));
    }
    EXPECT_EQ(ids[1] + ids[3] + ids[5] + ids[7] + ids[9],
              "transport-infosource-addsource-removetransport-acceptcontent-modify");
    EXPECT_EQ(ids[11] + " " + ids[13] + " " + ids[15], "content-add content-accept content-reject");
    EXPECT_EQ(sent[7]->findChild("jingle")->xml(),
              "<jingle xmlns='urn:xmpp:jingle:1' action='content-reject' sid='l1'><content creator='initiator' "
              "name='0' senders='both'/><reason><failed-application/></reason></jingle>");

    ASSERT_TRUE(session->sessionTerminate(std::make_unique<Session::Reason>(Session::Reason::Success)));
    auto terminate = OnlySent();
    ASSERT_TRUE(terminate);
    EXPECT_EQ(terminate->findChild("jingle")->xml(),
              "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='l1'><reason><success/></reason>"
              "</jingle>");
    EXPECT_EQ(session->state(), Session::Ended);
    EXPECT_FALSE(manager.findSession(gloox::JID(kBob), "l1"));
    EXPECT_FALSE(session->sessionTerminate(std::make_unique<Session::Reason>(Session::Reason::Success)));
    EXPECT_FALSE(session->sourceAdd(OneContent()));
    EXPECT_FALSE(session->contentAdd(OneContent()));

    // Our answer to an incoming session names us as responder, once.
    BobInitiates("s1");
    auto incoming = manager.findSession(gloox::JID(kBob), "s1");
    ASSERT_TRUE(incoming->sessionAccept(OneContent()));
    EXPECT_FALSE(incoming->sessionAccept(OneContent()));
    auto accept = OnlySent();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->findChild("jingle")->findAttribute("responder"), "me@zumi.test/desk");
    EXPECT_FALSE(accept->findChild("jingle")->hasAttribute("initiator"));
    // Whichever side accepted, a terminate received later ends a session that was accepted:
    // the handler sees it ended, and still tells it from one refused while it rang.
    for (const auto& s : {session, incoming}) EXPECT_TRUE(s->accepted());
    harness.Feed(JingleIq("set", "x2", kBob, "session-terminate", "s1", "<reason><success/></reason>"));
    harness.TakeSent();
    EXPECT_EQ(handler.events.back(), "session-terminate s1 1");
    EXPECT_EQ(incoming->state(), Session::Ended);
    EXPECT_TRUE(incoming->accepted());
}

TEST_F(JingleSessions, AnErrorAnswerToOurInitiateEndsTheSessionOnlyFromThePeer) {
    auto forged = manager.createSession(gloox::JID(kBob), "f1");
    ASSERT_TRUE(forged->sessionInitiate(OneContent()));
    const std::string forgedId = OnlySent()->findAttribute("id");
    harness.Feed("<iq type='error' id='" + forgedId + "' from='" + kMallory +
                 "'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(forged->state(), Session::Pending);
    EXPECT_TRUE(handler.events.empty());

    auto session = manager.createSession(gloox::JID(kBob), "g1");
    ASSERT_TRUE(session->sessionInitiate(OneContent()));
    const std::string id = OnlySent()->findAttribute("id");
    harness.Feed("<iq type='error' id='" + id + "' from='" + kBob +
                 "'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_TRUE(harness.TakeSent().empty());
    EXPECT_EQ(session->state(), Session::Ended);
    EXPECT_FALSE(manager.findSession(gloox::JID(kBob), "g1"));
    EXPECT_EQ(handler.events, std::vector<std::string>{"error session-initiate g1 " +
                                                       std::to_string(gloox::StanzaErrorServiceUnavailable)});
    EXPECT_FALSE(session->sessionInitiate(OneContent()));

    // A result answer changes nothing.
    auto other = manager.createSession(gloox::JID(kBob), "g2");
    ASSERT_TRUE(other->sessionInitiate(OneContent()));
    harness.Feed("<iq type='result' id='" + OnlySent()->findAttribute("id") + "' from='" + kBob + "'/>");
    EXPECT_EQ(other->state(), Session::Pending);
    EXPECT_EQ(handler.events.size(), 1u);
}

TEST_F(JingleSessions, PayloadsAreWrittenOnlyWhenValidAndCopiedWhole) {
    EXPECT_EQ(xmpprig::Xml(Session::Jingle(InvalidAction, gloox::JID(), gloox::JID(), OneContent(), "s")), "");
    EXPECT_EQ(xmpprig::Xml(Session::Jingle(TransportInfo, gloox::JID(), gloox::JID(), OneContent(), "")), "");

    auto element = xmpprig::ParseXml("<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' initiator='a@x/1' "
                                     "responder='b@x/2' sid='s'><content name='0'><transport xmlns='urn:xmpp:jingle:"
                                     "transports:ice-udp:1' ufrag='u'/></content><reason><busy/></reason></jingle>");
    Session::Jingle received(element.get(), &manager.factory());
    ASSERT_EQ(received.plugins().size(), 2u);
    EXPECT_TRUE(received.findPlugin<Session::Reason>());
    EXPECT_EQ(received.findPlugin<Session::Reason>()->condition(), Session::Reason::Busy);
    ASSERT_TRUE(received.embeddedTag());
    std::unique_ptr<Session::Jingle> copy(static_cast<Session::Jingle*>(received.clone()));
    EXPECT_EQ(copy->action(), TransportInfo);
    EXPECT_EQ(copy->sid(), "s");
    EXPECT_EQ(copy->initiator().full(), "a@x/1");
    EXPECT_EQ(copy->responder().full(), "b@x/2");
    EXPECT_EQ(jingletest::Fields(copy->plugins()), jingletest::Fields(received.plugins()));
    EXPECT_EQ(xmpprig::Xml(*copy), xmpprig::Xml(received));
    EXPECT_EQ(xmpprig::Xml(*copy),
              "<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='s'><content name='0'><transport "
              "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u'/></content><reason><busy/></reason></jingle>");

    Session::Jingle unknown(xmpprig::ParseXml("<jingle action='ring' sid='s'/>").get(), nullptr);
    EXPECT_EQ(unknown.action(), InvalidAction);
    Session::Reason reason(xmpprig::ParseXml("<reason><success/><text>done</text></reason>").get());
    EXPECT_EQ(reason.condition(), Session::Reason::Success);
    EXPECT_EQ(reason.text(), "done");
}

}  // namespace
