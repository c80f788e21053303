/*
 * Feeds call-signalling stanzas as XML into a gloox client that has no server and checks both ends
 * of each exchange: what the call mesh is told and what the client writes back. The fixture puts a
 * recording mesh into the static slot the handlers deliver to, and drives the error-answer rules
 * from a plain tick counter instead of the real clock. Taking the sent stanzas also empties the
 * harness, so each check sees just what was written since the previous one. The last test
 * exercises the bounce table alone, across a wrap of its 32-bit tick.
 */
#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"

#include <gloox/jid.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "support/LogCapture.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace XMPP;

struct RecordingMesh : ZumiMeshCallSignals {
    std::vector<XMPPCallRequestLegacy_t> legacy;
    std::vector<ZumiCallResponseRecord> responses;
    std::vector<std::pair<UID, ZumiCallId>> cancels;
    void OnRecvXMPPCallRequestLegacy(const XMPPCallRequestLegacy_t& r) override { legacy.push_back(r); }
    void OnRecvCallResponse(const ZumiCallResponseRecord& r) override { responses.push_back(r); }
    void RemoteCancel(const UID& uid, const ZumiCallId& id) override { cancels.emplace_back(uid, id); }
};

// The refresh count shows how far a request got: it rises for a request that is accepted and stays
// at 0 when the sender is refused or no mesh is set.
struct FakeSession : CallSignalSession {
    bool allow = true;
    int refreshes = 0;
    bool IsCallAllowedFrom(const gloox::JID&) override { return allow; }
    void RefreshExternalServicesIfStale() override { ++refreshes; }
};

// Member order matters: the registry and the handlers take the harness's client, so the harness is
// built first and destroyed last. The constructor body runs after all of them exist, and before a
// test feeds its first stanza.
class CallHandlers : public ::testing::Test {
protected:
    CallHandlers() {
        RegisterReceivedExtensions(registry);
        ZumiMeshCallSignals::Set(mesh);
    }
    // The slot outlives the fixture, so it is emptied here; the next test must not find this one's
    // mesh in it.
    ~CallHandlers() override { ZumiMeshCallSignals::Set(nullptr); }

    // The one stanza the client wrote in answer.
    std::unique_ptr<gloox::Tag> OnlyAnswer() {
        auto sent = harness.TakeSentTags();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one.
        // With nothing sent the result is null, which callers can test for.
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? nullptr : std::move(sent.front());
    }

    xmpprig::OfflineHarness harness;
    ExtensionRegistry registry{harness.client()};
    std::shared_ptr<RecordingMesh> mesh = std::make_shared<RecordingMesh>();
    FakeSession session;
    uint32_t now = 100000;
    // The table asks for the time at each call, so a test moves it by assigning to now, in
    // milliseconds.
    CallErrorBounceTable bounces{[this] { return now; }};
    CallRequestLegacyIqHandler legacy{harness.client(), session, bounces};
    CallResponseIqHandler response{harness.client()};
    CallRejectIqHandler reject{harness.client()};
};

// The two call ids differ so that a swap shows up. QUJD is Base64 for ABC; QQ is A without its
// padding, which must be accepted too.
const char* kLegacyQuery =
    "<query xmlns='zumi:call-request'><pub-name>QUJD</pub-name><my-call-id>11</my-call-id>"
    "<remote-call-id>22</remote-call-id><hold-time>5</hold-time><pp-key>QQ</pp-key></query>";

// The sender is the same each time, so repeated error answers meet in one entry of the bounce
// table.
std::string LegacyIq(const std::string& type, const std::string& id = "q1") {
    return "<iq type='" + type + "' id='" + id + "' from='bob@zumi.test/pc' to='me@zumi.test/desk'>" + kLegacyQuery +
           "</iq>";
}

TEST_F(CallHandlers, LegacyRequestReachesTheMeshSeenFromThisSideAndIsAnswered) {
    for (const char* type : {"set", "get"}) {
        SCOPED_TRACE(type);
        mesh->legacy.clear();
        harness.Feed(LegacyIq(type));
        ASSERT_EQ(mesh->legacy.size(), 1u);
        // The ids change places because the element is written from the caller's side: its
        // my-call-id 11 is theirs here, and its remote-call-id 22 is ours.
        const auto& r = mesh->legacy.front();
        EXPECT_EQ(r.mine, 22u);  // the element's remote call id
        EXPECT_EQ(r.theirs, 11u);
        EXPECT_EQ(r.caller, UID(gloox::JID("bob@zumi.test/pc")));
        EXPECT_EQ(r.pubName, "ABC");
        EXPECT_EQ(r.ppKey, "A");
        EXPECT_EQ(r.holdTime, 5u);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.error);
        // The query has no child for this value, so it comes from the defaults on this side.
        EXPECT_EQ(r.peerValue, 37);

        auto answer = OnlyAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->findAttribute("type"), "result");
        EXPECT_EQ(answer->findAttribute("id"), "q1");
        EXPECT_EQ(answer->findAttribute("to"), "bob@zumi.test/pc");
    }
    // One refresh for each of the two accepted requests.
    EXPECT_EQ(session.refreshes, 2);
}

TEST_F(CallHandlers, ARefusedSenderGetsNoAnswerAndOneLogLine) {
    zumi_test::LogCapture log;
    session.allow = false;
    harness.Feed(LegacyIq("set"));
    EXPECT_TRUE(mesh->legacy.empty());
    // The permission check comes before any other effect, so a refused request refreshes nothing.
    EXPECT_EQ(session.refreshes, 0);
    EXPECT_EQ(log.Count("Contact Security: Ignoring call request from"), 1u);
    EXPECT_TRUE(harness.TakeSent().empty());
}

TEST_F(CallHandlers, OnlyASecondErrorAnswerOneToFifteenSecondsLaterReachesTheMesh) {
    const uint32_t t = now;
    const struct {
        uint32_t at;
        bool reported;
    } answers[] = {{t, false}, {t + 500, false}, {t + 1200, true}, {t + 1300, false}, {t + 2400, true}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.at - t);
        mesh->legacy.clear();
        now = a.at;
        harness.Feed(LegacyIq("error"));
        ASSERT_EQ(mesh->legacy.size(), a.reported ? 1u : 0u);
        if (a.reported) {
            EXPECT_TRUE(mesh->legacy.front().error);
            EXPECT_EQ(mesh->legacy.front().status, 0);
        }
    }
    EXPECT_TRUE(harness.TakeSent().empty());  // an error is never answered
}

TEST_F(CallHandlers, ResponseReachesTheMeshUnlessItCarriesAnError) {
    harness.Feed(
        "<iq type='set' id='r1' from='bob@zumi.test/pc'><query xmlns='zumi:call-response'>"
        "<session-id>s9</session-id><request-id>4</request-id><reject>true</reject></query></iq>");
    ASSERT_EQ(mesh->responses.size(), 1u);
    EXPECT_EQ(mesh->responses[0].sessionId, "s9");
    EXPECT_EQ(mesh->responses[0].requestId, 4);
    EXPECT_TRUE(mesh->responses[0].reject);
    EXPECT_FALSE(mesh->responses[0].error);
    EXPECT_EQ(OnlyAnswer()->findAttribute("type"), "result");

    harness.Feed(
        "<iq type='error' id='r2' from='bob@zumi.test/pc'><query xmlns='zumi:call-response'>"
        "<session-id>s9</session-id></query><error type='cancel'><service-unavailable "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // Still the one from the first stanza: the error carries a readable query, yet it is not
    // passed on.
    EXPECT_EQ(mesh->responses.size(), 1u);
    EXPECT_TRUE(harness.TakeSent().empty());
}

TEST_F(CallHandlers, RejectCancelsWithTheCallIdsInTheirOrderWhateverTheType) {
    for (const char* type : {"set", "error"}) {
        harness.Feed(std::string("<iq type='") + type +
                     "' id='j1' from='bob@zumi.test/pc'><query xmlns='zumi:call-reject'>"
                     "<my-call-id>7</my-call-id><remote-call-id>8</remote-call-id></query></iq>");
    }
    ASSERT_EQ(mesh->cancels.size(), 2u);
    // Unlike the legacy request, the ids are not turned round: my-call-id 7 comes first and
    // remote-call-id 8 second, just as in the element.
    EXPECT_EQ(mesh->cancels[0].second, ZumiCallId(7, 8));
    EXPECT_EQ(mesh->cancels[0].first, UID(gloox::JID("bob@zumi.test/pc")));
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 1u);  // the set only
    EXPECT_EQ(sent[0]->findAttribute("type"), "result");
}

TEST_F(CallHandlers, WithoutAMeshTheRequestIsRefusedAndTheCallRejected) {
    zumi_test::LogCapture log;
    ZumiMeshCallSignals::Set(nullptr);
    harness.Feed(LegacyIq("set"));
    EXPECT_EQ(log.Count("no call service; call request from"), 1u);
    auto sent = harness.TakeSentTags();
    ASSERT_EQ(sent.size(), 2u);
    // Not taken: an error answer, then the reject with our id of the call first.
    EXPECT_EQ(sent[0]->findAttribute("type"), "error");
    EXPECT_EQ(sent[0]->findAttribute("id"), "q1");
    EXPECT_TRUE(sent[0]->findChild("error") && sent[0]->findChild("error")->findChild("service-unavailable"));
    EXPECT_EQ(sent[1]->findAttribute("type"), "set");
    EXPECT_EQ(sent[1]->findAttribute("to"), "bob@zumi.test/pc");
    const gloox::Tag* reject = sent[1]->findChild("query", "xmlns", "zumi:call-reject");
    ASSERT_TRUE(reject);
    // The reject is written from this side, so the ids swap: 22, which the caller sent as
    // remote-call-id, is now my-call-id.
    EXPECT_EQ(reject->findChild("my-call-id")->cdata(), "22");
    EXPECT_EQ(reject->findChild("remote-call-id")->cdata(), "11");
    EXPECT_EQ(session.refreshes, 0);

    // An error answer to a request of ours is never answered, with or without a mesh.
    now += 2000;
    harness.Feed(LegacyIq("error"));
    // The second error comes 2000 ms after the first, inside the window of 1 to 15 s, so it gets
    // as far as the delivery that finds no mesh and logs the drop.
    now += 2000;
    harness.Feed(LegacyIq("error"));
    EXPECT_TRUE(harness.TakeSent().empty());
    EXPECT_TRUE(log.Has("no call mesh in this build, dropped"));
}

TEST_F(CallHandlers, AnIqNoHandlerTakesGetsGlooxsErrorAnswer) {
    // The rig runs gloox's own routing: an unknown get is refused by the library.
    harness.Feed("<iq type='get' id='u1' from='bob@zumi.test/pc'><query xmlns='urn:example:unknown'/></iq>");
    auto answer = OnlyAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->findAttribute("type"), "error");
    EXPECT_EQ(answer->findAttribute("id"), "u1");
}

TEST(CallErrorBounceTable, ForgetsAfterFifteenSecondsAndPrunesOldEntries) {
    // This start is 4096 ms before the wrap, so adding 20000 gives 15904. Unsigned subtraction
    // still yields an age of 20000, which is why the table must compare differences and not the
    // ticks themselves.
    uint32_t now = 0xFFFFF000u;  // the tick wraps in the middle of the test
    CallErrorBounceTable table([&] { return now; });
    EXPECT_FALSE(table.OnErrorAnswer(1));
    now += 20000;  // more than 15 s later: a new count, not a report
    EXPECT_FALSE(table.OnErrorAnswer(1));
    now += 15000;  // exactly 15 s: still within the window
    EXPECT_TRUE(table.OnErrorAnswer(1));
    // Reporting removes the entry, so the next error from this sender would be a first one again.
    EXPECT_EQ(table.Size(), 0u);

    for (uint64_t sender = 100; sender < 200; ++sender) table.OnErrorAnswer(sender);
    EXPECT_EQ(table.Size(), 100u);
    // One millisecond past the window that was still open at 15000.
    now += 15001;
    table.OnErrorAnswer(7);  // every older entry goes
    EXPECT_EQ(table.Size(), 1u);
    table.Forget(7);
    EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
