// Jingle sessions between real clients through a Prosody on loopback: a whole session with a
// full offer that crosses and comes back field by field, an error answer that ends a session,
// and a third user who tries to act on someone else's session.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "XMPP/Jingle/JingleTestPayloads.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace XMPP::Jingle;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

// What one side's handler saw, in order.
struct SideEvent {
    std::string what;  // "incoming", an action name, or "error <action>"
    // Shared ownership lets a test read the state of a session after the manager has dropped it.
    std::shared_ptr<Session> session;
    std::unique_ptr<Session::Jingle> payload;  // a clone, for actions
    // Stays at -1 for events that aren't errors, and for an error answer that came without
    // details.
    int error = -1;
};

// Our side of a client: the manager with every plugin and a handler that keeps what it saw.
class JingleEndpoint : public SessionHandler {
public:
    // Sets everything up in one WithClient call, so no stanza is handled between creating the
    // manager and registering its plugins. The client is kept by reference and used again in the
    // destructor, so it must outlive the endpoint; the tests declare clients first.
    explicit JingleEndpoint(XmppTestClient& client) : client_(client) {
        client_.WithClient([this](gloox::Client& c) {
            registry_ = std::make_unique<XMPP::ExtensionRegistry>(c);
            manager_ = std::make_unique<SessionManager>(c, *registry_, *this);
            RegisterJinglePlugins(*manager_);
        });
    }
    ~JingleEndpoint() override {
        // The manager has to go before the other members. They are destroyed in reverse order of
        // declaration, so the queue, the condition variable and the mutex would otherwise be gone
        // while the manager could still call the handlers that use them.
        client_.WithClient([this](gloox::Client&) { manager_.reset(); });
    }

    // Runs `f` on the manager while the receive loop waits.
    template <class F>
    auto With(F&& f) {
        // The result of `f` comes back by value, so a session found inside can be used after the
        // call. Don't wait for an event inside `f`: the receive loop that would deliver it is held
        // up until `f` returns.
        return client_.WithClient([&](gloox::Client&) { return f(*manager_); });
    }

    // The next event, waiting for it; an event with an empty `what` when none came.
    SideEvent Next(std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting, so an event that came earlier is returned at
        // once, and a wakeup without an event goes back to waiting for the rest of the timeout.
        changed_.wait_for(lock, timeout, [this] { return !events_.empty(); });
        if (events_.empty()) return {};
        SideEvent e = std::move(events_.front());
        events_.erase(events_.begin());
        return e;
    }
    // A snapshot that doesn't wait. Zero proves that nothing came only once something else has
    // shown that the earlier traffic was handled.
    size_t Waiting() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    void handleSessionAction(Action action, const std::shared_ptr<Session>& session,
                             const Session::Jingle& jingle) override {
        // The stanza is passed by reference for the length of the call, while the test reads it
        // later on, so the event keeps a clone and owns it.
        Push({ActionName(action), session, std::unique_ptr<Session::Jingle>(static_cast<Session::Jingle*>(jingle.clone()))});
    }
    void handleSessionActionError(Action action, const std::shared_ptr<Session>& session,
                                  const gloox::Error* error) override {
        // There is no payload here, so a test must check `what` before it touches `payload`. A
        // null error is recorded as -1.
        Push({"error " + ActionName(action), session, nullptr, error ? error->error() : -1});
    }
    // A new session gives two events: this one, then "session-initiate" with the payload. Tests
    // have to take both from the queue.
    void handleIncomingSession(const std::shared_ptr<Session>& session) override { Push({"incoming", session, nullptr}); }

private:
    // The one way into the queue. Handlers add at the back and Next takes from the front under the
    // same mutex, so events keep their order of arrival.
    void Push(SideEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }

    XmppTestClient& client_;
    // Declared before the manager, which is built on it, so that it is also destroyed after it.
    std::unique_ptr<XMPP::ExtensionRegistry> registry_;
    std::unique_ptr<SessionManager> manager_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SideEvent> events_;
};

// Makes a list that can be given to a session while the received payload keeps its own plugins.
PluginList Clones(const PluginList& plugins) {
    PluginList out;
    for (const auto& p : plugins) out.push_back(p->clone());
    return out;
}

// A content named "1" whose description carries `ssrc` with its owner.
PluginList SourceChange(uint32_t ssrc) {
    auto source = std::make_unique<Source>();
    source->setSsrc(ssrc);
    source->setName("b-v0");
    source->setVideoType("camera");
    source->addPlugin(std::make_unique<SourceInfo>("endpoint-b"));
    PluginList sources;
    sources.push_back(std::move(source));
    // Groups the source with the next number: 4441 gives {4441, 4442}. The second SSRC has no
    // source element of its own. Equal arguments give equal trees, so the tests call this once to
    // send and once more for the expected value.
    sources.push_back(std::make_unique<SourceGroup>("FID", std::vector<uint32_t>{ssrc, ssrc + 1}));
    PluginList children;
    children.push_back(std::make_unique<Description>("video", std::move(sources), false));
    PluginList contents;
    contents.push_back(std::make_unique<Content>("1", std::move(children)));
    return contents;
}

// One more host candidate for the audio content "0". It repeats the password and fragment of the
// offer's transports, and leaves generation, id and network unset, so the comparison also covers a
// candidate with few fields.
std::unique_ptr<Plugin> CandidateInfo() {
    ICEUDP::Candidate c;
    c.component = "1";
    c.foundation = "9";
    c.ip = "192.0.2.99";
    c.port = 40000;
    c.priority = 2122194687;
    c.protocol = "udp";
    c.type = ICEUDP::Host;
    PluginList children;
    children.push_back(std::make_unique<ICEUDP>("pwd0123456789abcdefghij", "uf01", ICEUDP::CandidateList{c}));
    auto content = std::make_unique<Content>("0", std::move(children), Content::CInitiator, Content::SBoth);
    // The flag is among the values that Fields prints, so it has to arrive on the other side too.
    content->setBundle(true);
    return content;
}

// One long run in which each step needs the state left by the one before: initiate, accept, a
// candidate, sources added and removed, terminate, then a failed initiate. Each step takes its
// events from the queue, which is what lets the end of the test expect both queues to be empty.
TEST(JingleThroughProsody, TwoClientsRunASessionWhoseOfferCrossesAndComesBackEqual) {
    ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}}});
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    JingleEndpoint alice(aliceClient), bob(bobClient);
    const gloox::JID aliceJid = aliceClient.jid(), bobJid = bobClient.jid();
    // Flattened once and used for both directions. Each send builds its own offer, because the
    // session takes the list over.
    const auto offer = jingletest::Fields(jingletest::FullOffer());

    auto mine = alice.With([&](SessionManager& m) { return m.createSession(bobJid, "sid-1"); });
    ASSERT_TRUE(mine);
    ASSERT_TRUE(alice.With([&](SessionManager&) { return mine->sessionInitiate(jingletest::FullOffer()); }));

    // Bob: a new session, then the offer, field by field.
    SideEvent incoming = bob.Next();
    // Stops the test on a timeout: Next then returns an event with an empty `what` and a null
    // session, which the next line would dereference.
    ASSERT_EQ(incoming.what, "incoming");
    EXPECT_EQ(incoming.session->remote(), aliceJid);
    SideEvent initiate = bob.Next();
    ASSERT_EQ(initiate.what, "session-initiate");
    ASSERT_TRUE(initiate.payload);
    EXPECT_EQ(jingletest::Fields(initiate.payload->plugins()), offer);
    EXPECT_EQ(initiate.payload->initiator(), aliceJid);
    auto theirs = initiate.session;
    EXPECT_EQ(theirs->state(), Session::Pending);
    EXPECT_EQ(theirs->initiator(), aliceJid);

    // Bob answers with what he got; Alice gets her offer back unchanged.
    ASSERT_TRUE(bob.With([&](SessionManager&) { return theirs->sessionAccept(Clones(initiate.payload->plugins())); }));
    SideEvent accept = alice.Next();
    ASSERT_EQ(accept.what, "session-accept");
    EXPECT_EQ(jingletest::Fields(accept.payload->plugins()), offer);
    // Compares pointers: the answer must reach the very session Alice created, not a second one
    // with the same id.
    EXPECT_EQ(accept.session, mine);
    EXPECT_EQ(mine->state(), Session::Active);
    EXPECT_EQ(mine->responder(), bobJid);
    EXPECT_EQ(theirs->state(), Session::Active);

    // A late candidate, then sources coming and going, each way.
    ASSERT_TRUE(alice.With([&](SessionManager&) { return mine->transportInfo(CandidateInfo()); }));
    SideEvent info = bob.Next();
    ASSERT_EQ(info.what, "transport-info");
    // Fields takes a list, so the single content is wrapped in one, which also gives it the path
    // "content[0]" as on the receiving side.
    PluginList sentInfo;
    sentInfo.push_back(CandidateInfo());
    EXPECT_EQ(jingletest::Fields(info.payload->plugins()), jingletest::Fields(sentInfo));

    ASSERT_TRUE(bob.With([&](SessionManager&) { return theirs->sourceAdd(SourceChange(4441)); }));
    SideEvent added = alice.Next();
    ASSERT_EQ(added.what, "source-add");
    EXPECT_EQ(jingletest::Fields(added.payload->plugins()), jingletest::Fields(SourceChange(4441)));
    // Removal sends the same description as the addition, so the source and its group are both
    // named again.
    ASSERT_TRUE(bob.With([&](SessionManager&) { return theirs->sourceRemove(SourceChange(4441)); }));
    SideEvent removed = alice.Next();
    ASSERT_EQ(removed.what, "source-remove");
    EXPECT_EQ(jingletest::Fields(removed.payload->plugins()), jingletest::Fields(SourceChange(4441)));

    // Bob ends it: both sides drop the session.
    ASSERT_TRUE(bob.With([&](SessionManager&) {
        return theirs->sessionTerminate(std::make_unique<Session::Reason>(Session::Reason::Success));
    }));
    SideEvent terminate = alice.Next();
    ASSERT_EQ(terminate.what, "session-terminate");
    ASSERT_TRUE(terminate.payload->findPlugin<Session::Reason>());
    EXPECT_EQ(terminate.payload->findPlugin<Session::Reason>()->condition(), Session::Reason::Success);
    // The test's own pointers keep both sessions alive, so the final state can be read although
    // the managers no longer find them, as the lookups below check.
    EXPECT_EQ(mine->state(), Session::Ended);
    EXPECT_EQ(theirs->state(), Session::Ended);
    EXPECT_FALSE(alice.With([&](SessionManager& m) { return m.findSession(bobJid, "sid-1"); }));
    EXPECT_FALSE(bob.With([&](SessionManager& m) { return m.findSession(aliceJid, "sid-1"); }));

    // An initiate to a resource that is not there: the server's error answer ends the session.
    const gloox::JID gone("bob@localhost/gone");
    auto lost = alice.With([&](SessionManager& m) { return m.createSession(gone, "sid-2"); });
    ASSERT_TRUE(alice.With([&](SessionManager&) { return lost->sessionInitiate(jingletest::FullOffer()); }));
    // The error comes to the handler as an event on the session that sent the request, without an
    // action from a remote side.
    SideEvent failed = alice.Next();
    EXPECT_EQ(failed.what, "error session-initiate");
    EXPECT_EQ(failed.session, lost);
    EXPECT_EQ(lost->state(), Session::Ended);
    EXPECT_FALSE(alice.With([&](SessionManager& m) { return m.findSession(gone, "sid-2"); }));

    // Every action was acknowledged: nothing else reached either side. A ping each way through
    // the server comes behind whatever either side had sent, and is answered only after the
    // other side has handled all of it.
    for (auto [client, to] : {std::pair{&aliceClient, bobJid}, std::pair{&bobClient, aliceJid}}) {
        // Ids come from the receiver's name, "behind-bob" and "behind-alice". The full address
        // matters: a ping to the bare account would be answered by the server itself and say
        // nothing about the other client.
        const std::string id = "behind-" + to.username();
        client->SendXml("<iq type='get' id='" + id + "' to='" + to.full() + "'><ping xmlns='urn:xmpp:ping'/></iq>");
        auto answer = client->WaitForAnswer(id, 30s);
        ASSERT_TRUE(answer);
        // An error is also an answer, so its arrival alone doesn't show that the other client
        // handled the ping.
        EXPECT_EQ(answer->findAttribute("type"), "result") << answer->xml();
    }
    EXPECT_EQ(alice.Waiting(), 0u);
    EXPECT_EQ(bob.Waiting(), 0u);
}

// Mallory uses the right session id and well-formed requests, so the sender's address is the one
// thing that sets them apart from real ones. She has no JingleEndpoint and writes her stanzas as
// raw XML.
TEST(JingleThroughProsody, AThirdUserCannotActOnSomeoneElsesSession) {
    ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}, {"mallory", "mallorypw"}}});
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob"), mallory(server, "mallory");
    JingleEndpoint alice(aliceClient), bob(bobClient);
    const gloox::JID aliceJid = aliceClient.jid(), bobJid = bobClient.jid();

    auto mine = alice.With([&](SessionManager& m) { return m.createSession(bobJid, "sid-1"); });
    ASSERT_TRUE(alice.With([&](SessionManager&) { return mine->sessionInitiate(jingletest::FullOffer()); }));
    // Takes this event and the next off Bob's queue, so that anything found there after the loop
    // could only come from Mallory.
    ASSERT_EQ(bob.Next().what, "incoming");
    SideEvent initiate = bob.Next();
    ASSERT_EQ(initiate.what, "session-initiate");

    // Covers both roles, Alice as initiator and Bob as responder. Ending the session is tried on
    // each of them.
    const struct {
        std::string to, action;
    } rows[] = {
        {aliceJid.full(), "transport-info"},
        {aliceJid.full(), "session-terminate"},
        {bobJid.full(), "session-terminate"},
        {bobJid.full(), "source-remove"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.to + " " + r.action);
        // A new id per row, "mallory-1" to "mallory-4", so that each wait picks up the answer to
        // its own request.
        const std::string id = "mallory-" + std::to_string(++n);
        // One body serves all four actions: it has a reason for the terminate and a content for
        // the others.
        mallory.SendXml("<iq type='set' id='" + id + "' to='" + r.to + "'><jingle xmlns='urn:xmpp:jingle:1' action='" +
                        r.action + "' sid='sid-1'><reason><success/></reason><content name='0'/></jingle></iq>");
        auto answer = mallory.WaitForAnswer(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->findAttribute("type"), "error");
        const gloox::Tag* error = answer->findChild("error");
        ASSERT_TRUE(error);
        // Two conditions are expected together: the general stanza error and the Jingle one that
        // says the session is unknown. Mallory is thus told the same as if no such session
        // existed.
        EXPECT_TRUE(error->findChild("item-not-found"));
        EXPECT_TRUE(error->findChild("unknown-session", "xmlns", "urn:xmpp:jingle:errors:1"));
    }
    // Each request has been answered by now, so empty queues mean that neither handler was told of
    // them. Both sessions are still pending because Bob hasn't accepted yet.
    EXPECT_EQ(alice.Waiting(), 0u);
    EXPECT_EQ(bob.Waiting(), 0u);
    EXPECT_EQ(mine->state(), Session::Pending);
    EXPECT_EQ(initiate.session->state(), Session::Pending);

    // The real session goes on.
    ASSERT_TRUE(bob.With([&](SessionManager&) {
        // Bob accepts with the payload received before the attempts, which shows that the session
        // they aimed at still works from end to end.
        return initiate.session->sessionAccept(Clones(initiate.payload->plugins()));
    }));
    EXPECT_EQ(alice.Next().what, "session-accept");
    EXPECT_EQ(mine->state(), Session::Active);
}

}  // namespace
