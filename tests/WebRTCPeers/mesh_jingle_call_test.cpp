// Two calls' signalling over Jingle between two real loopback transports: the offer leaves as
// session-initiate and waits for the callee's acceptance, the answer comes back as
// session-accept, candidates cross as transport-info, and the connection comes up; a hang-up
// reaches the other side as its end cause. Every element crosses as XML and is read back.
#include <future>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/Jingle/ZumiMeshJingleCall.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "JingleWire.h"
#include "PeerHarness.h"
#include "TransportPair.h"
#include "TransportTracks.h"
#include "support/LogCapture.h"

namespace {

using namespace transportpair;
namespace J = XMPP::Jingle;

// One side's XMPP: every action goes over as XML to the other side's call, from this side's
// full address; what was sent is recorded by action.
class McWire : public ZumiMeshJingleSender {
public:
    McWire(std::string self, std::string other) : self_(std::move(self)), other_(std::move(other)) {}
    std::shared_ptr<ZumiMeshJingleCall> peer;
    std::atomic<bool> open{true};

    void SendJingleSessionInitiate(const UID&, const std::string& sid, J::PluginList p) override {
        Send(J::SessionInitiate, sid, std::move(p));
    }
    void SendJingleSessionAccept(const std::string& sid, J::PluginList p) override {
        Send(J::SessionAccept, sid, std::move(p));
    }
    void SendJingleSourceAdd(const std::string& sid, J::PluginList p) override { Send(J::SourceAdd, sid, std::move(p)); }
    void SendJingleSourceRemove(const std::string& sid, J::PluginList p) override {
        Send(J::SourceRemove, sid, std::move(p));
    }
    void SendJingleContentModify(const std::string& sid, std::unique_ptr<J::Content> c) override {
        J::PluginList p;
        p.push_back(std::move(c));
        Send(J::ContentModify, sid, std::move(p));
    }
    void SendJingleTransportInfo(const std::string& sid, std::unique_ptr<J::Plugin> c) override {
        J::PluginList p;
        p.push_back(std::move(c));
        Send(J::TransportInfo, sid, std::move(p));
    }
    void SendJingleSessionTerminate(const std::string& sid, J::Session::Reason::Condition reason) override {
        J::PluginList p;
        p.push_back(std::make_unique<J::Session::Reason>(reason));
        Send(J::SessionTerminate, sid, std::move(p));
    }
    void SendJingleContentAdd(const std::string& sid, J::PluginList p) override { Send(J::ContentAdd, sid, std::move(p)); }
    void SendJingleContentAccept(const std::string& sid, J::PluginList p) override {
        Send(J::ContentAccept, sid, std::move(p));
    }
    void SendJingleContentReject(const std::string& sid, J::PluginList p, J::Session::Reason::Condition reason) override {
        p.push_back(std::make_unique<J::Session::Reason>(reason));
        Send(J::ContentReject, sid, std::move(p));
    }

    std::vector<J::Action> Sent() {
        std::lock_guard g(lock_);
        return sent_;
    }
    size_t Count(J::Action a) {
        std::lock_guard g(lock_);
        return size_t(std::count(sent_.begin(), sent_.end(), a));
    }
    // The element of the last action of this kind sent; null when none was.
    std::shared_ptr<gloox::Tag> Last(J::Action a) {
        std::lock_guard g(lock_);
        for (auto it = xml_.rbegin(); it != xml_.rend(); ++it)
            if (it->first == a) return it->second;
        return nullptr;
    }
    // Actions it names are recorded but never reach the other side (a peer that takes
    // them somewhere else); set before the actions are sent.
    std::function<bool(J::Action)> drop;

private:
    void Send(J::Action action, const std::string& sid, J::PluginList plugins) {
        J::Session::Jingle element(action, gloox::JID(self_), gloox::JID(other_), std::move(plugins), sid);
        std::unique_ptr<gloox::Tag> tag(element.tag());
        ASSERT_TRUE(tag) << J::ActionName(action);
        // As a peer the other side cannot read: the contents lose their descriptions.
        if (action == J::SessionInitiate && breakNextOffer.exchange(false))
            for (gloox::Tag* content : tag->findChildren("content")) content->removeChild("description");
        {
            std::lock_guard g(lock_);
            sent_.push_back(action);
            xml_.emplace_back(action, std::shared_ptr<gloox::Tag>(tag->clone()));
            if (drop && drop(action)) return;
        }
        auto received = jinglewire::Received(*tag);
        // In sending order, as one XMPP stream keeps them: nothing overtakes what is released.
        std::lock_guard order(deliverLock_);
        {
            std::lock_guard g(lock_);
            if (hold) {
                held_.push_back(std::move(received));
                return;
            }
        }
        if (open && peer) peer->OnJingle(gloox::JID(self_), *received);
    }

public:
    // Closes the wire for good; a delivery under way on a call's queue ends first, since it
    // reads the peer while it delivers.
    void Cut() {
        std::lock_guard order(deliverLock_);
        open = false;
        peer = nullptr;
    }
    // Keeps actions back until Release, which delivers them in order.
    std::atomic<bool> hold{false};
    // The next session-initiate reaches the other side unreadable.
    std::atomic<bool> breakNextOffer{false};
    void Release() {
        std::lock_guard order(deliverLock_);
        std::vector<std::unique_ptr<J::Session::Jingle>> out;
        {
            std::lock_guard g(lock_);
            out.swap(held_);
            hold = false;
        }
        for (auto& j : out)
            if (open && peer) peer->OnJingle(gloox::JID(self_), *j);
    }

private:
    std::vector<std::unique_ptr<J::Session::Jingle>> held_;
    std::mutex deliverLock_;
    const std::string self_, other_;
    std::mutex lock_;
    std::vector<J::Action> sent_;
    std::vector<std::pair<J::Action, std::shared_ptr<gloox::Tag>>> xml_;
};

struct McSide {
    std::shared_ptr<zmt::dispatch::sequential_queue> queue;
    std::unique_ptr<McWire> wire;
    std::shared_ptr<ZumiMeshJingleCall> call;
    std::atomic<int> rings{0};
    std::atomic<int> endCause{-1};
    // The caller's word on a callee's answer: false as when another client answered first.
    std::atomic<int> answers{0};
    std::atomic<bool> takeAnswer{true};
    std::mutex refusedLock;
    std::vector<std::string> refused;  // what the call ended its session for
    // The call's delayed work, run when the test says (its bounds pass at once).
    std::mutex delayedLock;
    std::vector<std::function<void()>> delayed;
    void RunDelayed() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard g(delayedLock);
            due.swap(delayed);
        }
        for (auto& task : due)
            if (auto q = queue) q->submit(std::move(task));
    }

    void Make(const std::string& self, const std::string& other, ZumiTransportWebRTC* transport) {
        queue = std::make_shared<zmt::dispatch::sequential_queue>(self.c_str());
        rings = 0;
        endCause = -1;
        wire = std::make_unique<McWire>(self, other);
        ZumiMeshJingleCall::Env env;
        env.peer = UID(gloox::JID(other));
        env.sender = wire.get();
        env.transport = transport;
        std::weak_ptr<zmt::dispatch::sequential_queue> weak = queue;
        env.post = [weak](std::function<void()> task) {
            if (auto q = weak.lock()) q->submit(std::move(task));
        };
        env.postAfter = [this](uint32_t, std::function<void()> task) {
            std::lock_guard g(delayedLock);
            delayed.push_back(std::move(task));
        };
        env.callAllowed = [](const UID&) { return true; };
        env.onRinging = [this] { ++rings; };
        env.onAnswered = [this] {
            ++answers;
            return takeAnswer.load();
        };
        env.onRemoteEnd = [this](ZumiMeshCallTypes::CallEndCause_t cause) { endCause = cause; };
        env.onRefused = [this](const std::string& why) {
            std::lock_guard g(refusedLock);
            refused.push_back(why);
        };
        call = ZumiMeshJingleCall::Create(std::move(env));
        transport->SetNegotiationHandler(call->Handler());
    }
};

// A session-initiate or session-accept that holds what a call needs: read as the other side
// reads it, it has an audio and a video section that send and receive and a data section,
// each with an ICE transport that carries a DTLS fingerprint.
void McExpectAllACallNeeds(const std::shared_ptr<gloox::Tag>& element, const std::string& type) {
    ASSERT_TRUE(element) << type;
    auto jingle = jinglewire::Received(*element);
    std::string error;
    auto d = JingleToSessionDescription(type, *jingle, type == "offer" ? JingleRole::kInitiator : JingleRole::kResponder,
                                        &error);
    ASSERT_TRUE(d && d->description()) << error << "\n" << element->xml();
    std::map<zrtc::MediaType, int> kinds;
    for (const auto& c : d->description()->contents) {
        const auto* m = c.media_description();
        ASSERT_TRUE(m) << c.name;
        EXPECT_FALSE(c.rejected) << c.name;
        ++kinds[m->type];
        if (m->type != zrtc::MEDIA_TYPE_DATA)
            EXPECT_EQ(m->direction, zrtc::RtpTransceiverDirection::kSendRecv) << c.name << "\n" << element->xml();
        const auto t = d->description()->EffectiveTransport(c.name);
        EXPECT_FALSE(t.ice_ufrag.empty()) << c.name;
        EXPECT_TRUE(t.identity_fingerprint) << c.name;
    }
    EXPECT_EQ(kinds[zrtc::MEDIA_TYPE_AUDIO], 1) << element->xml();
    EXPECT_EQ(kinds[zrtc::MEDIA_TYPE_VIDEO], 1) << element->xml();
    EXPECT_EQ(kinds[zrtc::MEDIA_TYPE_DATA], 1) << element->xml();
}

const char* const kMcAlice = "alice@zumi.test/home";
const char* const kMcBob = "bob@zumi.test/desk";

class MeshJingleCallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pair = std::make_unique<Pair>();
        // As a call's link sets them up: all a call needs is in the first exchange.
        pair->a->SetMediaSectionsUpFront(true);
        pair->b->SetMediaSectionsUpFront(true);
        alice.Make(kMcAlice, kMcBob, pair->a);
        bob.Make(kMcBob, kMcAlice, pair->b);
        alice.wire->peer = bob.call;
        bob.wire->peer = alice.call;
    }
    void TearDown() override {
        alice.wire->Cut();
        bob.wire->Cut();
        // The calls' queues end before the pair's transports go: a task still queued (a
        // source change the wire delivered just before the cut) reaches its side's transport.
        for (auto* s : {&alice, &bob}) s->queue->stop();
        pair.reset();
    }
    // A fresh pair (but for the first round) where both place calls and the users' ids rank
    // alice polite or not: one process has one own id, the peers' ids make the two sides
    // answer oppositely.
    void BothCallWithAlice(bool polite, bool firstRound) {
        if (!firstRound) {
            TearDown();
            SetUp();
        }
        ZumiNetSetOwnUID(5);
        pair->ownerA.SetPeerUid(polite ? 9 : 1);
        pair->ownerB.SetPeerUid(polite ? 1 : 9);
        pair->a->SetInitiator(true);
        pair->b->SetInitiator(true);
    }
    // bob waits, alice calls and bob answers: the call is up and its follow-up offers are over.
    void CallUp() {
    pair->b->SetInitiator(false);
    pair->b->Connect();
    pair->a->Connect();
    ASSERT_TRUE(Wait([&] { return bob.rings == 1; }));
    bob.call->Accept();
    ASSERT_TRUE(pair->BothConnected()) << pair->a->GetStatus() << " " << pair->b->GetStatus();
    ASSERT_TRUE(pair->OffersStop());
    }
    std::unique_ptr<Pair> pair;
    McSide alice, bob;
};

TEST_F(MeshJingleCallFixture, OfferCrossesAsSessionInitiateAndTheCallConnectsOnceAccepted) {
    zumi_test::LogCapture log;
    pair->b->SetInitiator(false);
    pair->b->Connect();
    pair->a->Connect();
    // The callee rings on the session-initiate and the offer waits for the user.
    ASSERT_TRUE(Wait([&] { return bob.rings == 1 && bob.call->HasStoredSessionInit(); }));
    EXPECT_EQ(alice.wire->Sent().front(), J::SessionInitiate);
    EXPECT_TRUE(alice.call->IsInitiator());
    EXPECT_FALSE(bob.call->IsInitiator());
    EXPECT_EQ(alice.call->SessionId(), bob.call->SessionId());
    EXPECT_FALSE(alice.call->SessionId().empty());
    EXPECT_EQ(bob.wire->Count(J::SessionAccept), 0u);
    EXPECT_NE(pair->b->GetStatus(), kConnectionStatusConnected);

    bob.call->Accept();
    ASSERT_TRUE(pair->BothConnected()) << pair->a->GetStatus() << " " << pair->b->GetStatus();
    EXPECT_FALSE(bob.call->HasStoredSessionInit());
    EXPECT_EQ(bob.wire->Count(J::SessionAccept), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionInitiate), 1u);
    EXPECT_GT(alice.wire->Count(J::TransportInfo) + bob.wire->Count(J::TransportInfo), 0u);
    // Each local candidate is in the log as its line.
    EXPECT_NE(log.Text().find("[Zumi Mesh] local ice candidate: candidate:"), std::string::npos) << log.Text();
    // The offer and its answer carry all the call needs: audio and video both ways and the
    // data channel, each with its transport.
    McExpectAllACallNeeds(alice.wire->Last(J::SessionInitiate), "offer");
    McExpectAllACallNeeds(bob.wire->Last(J::SessionAccept), "answer");
    // So nothing is negotiated once the call is up: no other action than candidates, and
    // each connection has applied the one description of the other side it got.
    ASSERT_TRUE(pair->OffersStop());
    ASSERT_TRUE(pair->BothConnected()) << pair->a->GetStatus() << " " << pair->b->GetStatus();
    for (auto* side : {&alice, &bob})
        for (J::Action a : side->wire->Sent())
            EXPECT_TRUE(a == J::SessionInitiate || a == J::SessionAccept || a == J::TransportInfo) << J::ActionName(a);
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), 1);
    EXPECT_EQ(pair->reportsB.Count("setRemoteDescription"), 1);
    EXPECT_EQ(alice.call->SessionId(), bob.call->SessionId());
    ASSERT_TRUE(pair->CarryBothWays("over jingle"));

    // Hanging up: the other side's cause, and the reason it read, match.
    alice.call->End(ZumiMeshCallTypes::END_CAUSE_LOCAL_HANGUP);
    ASSERT_TRUE(Wait([&] { return bob.endCause != -1; }));
    EXPECT_EQ(bob.endCause, ZumiMeshCallTypes::END_CAUSE_REMOTE_HANGUP);
    EXPECT_EQ(alice.wire->Sent().back(), J::SessionTerminate);
    EXPECT_TRUE(bob.call->SessionId().empty());
}

// A callee's answer the caller does not take (another client of the callee answered first) is
// never applied: the caller's connection gets no remote description, so neither side comes up
// and the late client never shows its user a call that is then taken away.
TEST_F(MeshJingleCallFixture, AnAnswerTheCallerDoesNotTakeNeverConnects) {
    alice.takeAnswer = false;
    pair->b->SetInitiator(false);
    pair->b->Connect();
    pair->a->Connect();
    ASSERT_TRUE(Wait([&] { return bob.rings == 1 && bob.call->HasStoredSessionInit(); }));
    bob.call->Accept();
    ASSERT_TRUE(Wait([&] { return alice.answers == 1; }));
    // What the caller's queue held when the answer was refused has run.
    auto flushed = std::make_shared<std::promise<void>>();
    auto done = flushed->get_future();
    alice.queue->submit([flushed] { flushed->set_value(); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(bob.wire->Count(J::SessionAccept), 1u);
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), 0);
    EXPECT_NE(pair->a->GetStatus(), kConnectionStatusConnected);
    EXPECT_NE(pair->b->GetStatus(), kConnectionStatusConnected);
}

// While the call rings, the callee's ending reaches the caller as the matching remote cause.
struct McEnding {
    ZumiMeshCallTypes::CallEndCause_t local, remote;
};
class MeshJingleCallEndings : public MeshJingleCallFixture, public ::testing::WithParamInterface<McEnding> {};

TEST_P(MeshJingleCallEndings, ReachTheCallerAsItsCause) {
    pair->b->SetInitiator(false);
    pair->b->Connect();
    pair->a->Connect();
    ASSERT_TRUE(Wait([&] { return bob.rings == 1; }));
    bob.call->End(GetParam().local);
    ASSERT_TRUE(Wait([&] { return alice.endCause != -1; }));
    EXPECT_EQ(alice.endCause, GetParam().remote);
    EXPECT_EQ(bob.wire->Sent().back(), J::SessionTerminate);
    EXPECT_EQ(bob.wire->Count(J::SessionAccept), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ringing, MeshJingleCallEndings,
    ::testing::Values(McEnding{ZumiMeshCallTypes::END_CAUSE_LOCAL_REJECTED, ZumiMeshCallTypes::END_CAUSE_REMOTE_REJECTED},
                      McEnding{ZumiMeshCallTypes::END_CAUSE_LOCAL_MISSED, ZumiMeshCallTypes::END_CAUSE_REMOTE_MISSED},
                      McEnding{ZumiMeshCallTypes::END_CAUSE_LOCAL_CANCEL, ZumiMeshCallTypes::END_CAUSE_REMOTE_CANCEL}));

}  // namespace

namespace {

// Both call at once, the caller's flag asking for the users' ids, in both orders of the ids,
// and either offer, both or neither reaching the other side unreadable: both settle on one
// session at once and the call connects on it. The glare keeps the session of one side (the
// keeper) and holds the other's offer; the side whose own offer the other could not read
// takes the other's, and when neither could be read the keeper offers again.
struct McCrossing {
    const char* name;
    bool keepersUnreadable, yieldersUnreadable;
};
class MeshJingleCrossing : public MeshJingleCallFixture, public ::testing::WithParamInterface<McCrossing> {};

TEST_P(MeshJingleCrossing, LeaveOneSessionThatConnects) {
    const McCrossing row = GetParam();
    for (bool aliceYields : {true, false}) {
        SCOPED_TRACE(aliceYields);
        BothCallWithAlice(aliceYields, aliceYields);
        McSide& yielder = aliceYields ? alice : bob;
        McSide& keeper = aliceYields ? bob : alice;
        keeper.wire->breakNextOffer = row.keepersUnreadable;
        yielder.wire->breakNextOffer = row.yieldersUnreadable;
        alice.wire->hold = true;
        bob.wire->hold = true;
        pair->a->Connect();
        pair->b->Connect();
        ASSERT_TRUE(Wait([&] {
            return alice.wire->Count(J::SessionInitiate) == 1 && bob.wire->Count(J::SessionInitiate) == 1;
        }));
        const std::string kept = keeper.call->SessionId(), yielded = yielder.call->SessionId();
        ASSERT_NE(kept, yielded);
        alice.wire->Release();
        bob.wire->Release();
        // The side that answers rings on the session that is left: the keeper's, unless the
        // yielder could not read it; then the yielder's own; with neither readable, a new one
        // of the keeper's.
        McSide& answerer = row.keepersUnreadable && !row.yieldersUnreadable ? keeper : yielder;
        McSide& caller = &answerer == &keeper ? yielder : keeper;
        ASSERT_TRUE(Wait([&] { return answerer.rings == 1 && !answerer.call->SessionId().empty(); }));
        const std::string session = answerer.call->SessionId();
        if (row.keepersUnreadable == row.yieldersUnreadable)
            EXPECT_EQ(session == kept, !row.keepersUnreadable) << "readable: the keeper's; neither: a new one";
        else
            EXPECT_EQ(session, row.keepersUnreadable ? yielded : kept);
        EXPECT_EQ(caller.rings, 0);
        EXPECT_TRUE(caller.call->IsInitiator());
        EXPECT_FALSE(answerer.call->IsInitiator());
        answerer.call->Accept();
        ASSERT_TRUE(pair->BothConnected()) << pair->a->GetStatus() << " " << pair->b->GetStatus();
        EXPECT_EQ(caller.call->SessionId(), session);
        EXPECT_EQ(answerer.call->SessionId(), session);
        EXPECT_EQ(answerer.wire->Count(J::SessionAccept), 1u);
        EXPECT_EQ(caller.wire->Count(J::SessionAccept), 0u);
        EXPECT_EQ(alice.endCause, -1);
        EXPECT_EQ(bob.endCause, -1);
    }
    ZumiNetSetOwnUID(0);
}

INSTANTIATE_TEST_SUITE_P(Glare, MeshJingleCrossing,
                         ::testing::Values(McCrossing{"BothReadable", false, false},
                                           McCrossing{"KeepersUnreadable", true, false},
                                           McCrossing{"YieldersUnreadable", false, true},
                                           McCrossing{"NeitherReadable", true, true}),
                         [](const ::testing::TestParamInfo<McCrossing>& info) { return std::string(info.param.name); });

// A crossing session-initiate that cannot be read (it has no content) meets the side that
// would yield to it: refused with failed-application, it leaves that side's own session,
// which the other side then answers, and the call connects on it.
TEST_F(MeshJingleCallFixture, AnUnreadableCrossingOfferLeavesTheOwnSessionWhichConnects) {
    BothCallWithAlice(true, true);  // alice's ids make her the one who yields
    pair->b->SetInitiator(false);
    alice.wire->hold = true;
    pair->a->Connect();
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::SessionInitiate) == 1; }));
    const std::string own = alice.call->SessionId();
    ASSERT_FALSE(own.empty());
    J::PluginList plugins;
    plugins.push_back(std::make_unique<J::ZumiP2PSessionIq>("crossing-p2p", 1));  // decided by the users' ids
    J::Session::Jingle crossing(J::SessionInitiate, gloox::JID(kMcBob), gloox::JID(kMcAlice), std::move(plugins),
                                "crossing-sid");
    std::unique_ptr<gloox::Tag> tag(crossing.tag());
    ASSERT_TRUE(tag);
    alice.call->OnJingle(gloox::JID(kMcBob), *jinglewire::Received(*tag));
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::SessionTerminate) >= 1; }));
    // Her queue runs one task at a time: once a later one ran, the refusal's is over.
    auto after = std::make_shared<std::atomic<bool>>(false);
    alice.queue->submit([after] { *after = true; });
    ASSERT_TRUE(Wait([&] { return after->load(); }));
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate), 1u);
    auto terminate = jinglewire::Received(*alice.wire->Last(J::SessionTerminate));
    EXPECT_EQ(terminate->sid(), "crossing-sid") << "the own session is not the one ended";
    const auto* reason = terminate->findPlugin<J::Session::Reason>();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->condition(), J::Session::Reason::FailedApplication);
    EXPECT_EQ(alice.call->SessionId(), own);
    EXPECT_TRUE(alice.call->IsInitiator());
    EXPECT_EQ(alice.rings, 0);
    // Alice's own offer reaches bob (the refusal after it names a session he never had).
    alice.wire->Release();
    ASSERT_TRUE(Wait([&] { return bob.rings == 1; }));
    EXPECT_EQ(bob.call->SessionId(), own);
    bob.call->Accept();
    ASSERT_TRUE(pair->BothConnected()) << pair->a->GetStatus() << " " << pair->b->GetStatus();
    EXPECT_EQ(alice.call->SessionId(), own);
    EXPECT_EQ(alice.endCause, -1);
    EXPECT_EQ(bob.endCause, -1);
    ZumiNetSetOwnUID(0);
}

}  // namespace

namespace {

// The crossing offer reaches an accepted call while that side's connection is still making
// its own: the connection holds the session-initiate back and answers it once its offer
// exists. That answer goes out as session-accept, and the call connects on the caller's
// session without anyone placing it again, in both orders of the users' ids: the session was
// chosen by the signalling, so a connection that its ids make impolite yields all the same
// (it refused the offer and the call waited for the unconnected connection to close).
// The gate opens as soon as the session-initiate is stored, so alice's offer may be done
// before, during or after the commit meets it; on a loaded machine each order occurs.
TEST_F(MeshJingleCallFixture, HeldBackCrossingOfferIsAnsweredAsSessionAccept) {
    for (bool alicePolite : {true, false}) {
        SCOPED_TRACE(alicePolite);
        BothCallWithAlice(alicePolite, alicePolite);
        // Alice's connection starts its offer, then its queue is stopped at a gate: the offer
        // stays in the making until the gate opens.
        auto gate = std::make_shared<std::atomic<bool>>(false);
        auto gated = std::make_shared<std::atomic<bool>>(false);
        pair->a->Connect();
        pair->stack.queues.at(0)->submit([gate, gated] {
            *gated = true;
            Wait([&] { return gate->load(); }, 60s);
        });
        // Opened on every way out, so a failed step does not leave the queue stopped.
        std::unique_ptr<void, std::function<void(void*)>> opener(gate.get(), [gate](void*) { *gate = true; });
        ASSERT_TRUE(Wait([&] { return gated->load(); }));
        ASSERT_TRUE(pair->a->HasNegotiationMark());
        alice.call->Accept();  // alice placed her call: what arrives for it is accepted
        pair->b->Connect();
        ASSERT_TRUE(Wait([&] { return alice.call->HasStoredSessionInit() && !alice.call->SessionId().empty(); }));
        const std::string kept = bob.call->SessionId();
        EXPECT_EQ(alice.call->SessionId(), kept);
        *gate = true;
        // Well within the 40 s after which an unconnected connection is closed and made again.
        ASSERT_TRUE(pair->BothConnected(15s)) << pair->a->GetStatus() << " " << pair->b->GetStatus();
        EXPECT_EQ(alice.wire->Count(J::SessionAccept), 1u);
        EXPECT_EQ(alice.wire->Count(J::SessionInitiate), 0u);
        EXPECT_FALSE(alice.call->HasStoredSessionInit());
        EXPECT_EQ(alice.call->SessionId(), kept);
        EXPECT_EQ(bob.call->SessionId(), kept);
        EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
        EXPECT_EQ(alice.endCause, -1);
        EXPECT_EQ(bob.endCause, -1);
    }
    ZumiNetSetOwnUID(0);
}

}  // namespace

namespace {

// Each side's media joins as soon as the first exchange is over, on the sections that
// exchange negotiated for it: when both send, each side gets the other's tracks on the
// connection it has, with no further exchange, no new peer connection, no second session and
// no session ended.
// Test-pattern cameras and tones for either side, and what each side's newest connection has
// received of a kind.
struct McTracks {
    explicit McTracks(Pair& p)
        : pair(p), ticker(p.stack.factory->audio_state()->audio_transport(), {sourceA.get(), sourceB.get()}) {
        params.width = transporttracks::kTracksWidth;
        params.height = transporttracks::kTracksHeight;
        params.framerate = 30;
    }
    // alice's (or bob's) camera, and microphone when `withMic`, go onto the side's connection.
    void Send(bool alice, bool withMic) {
        auto& factory = pair.stack.factory;
        ZumiTransportWebRTC* side = alice ? pair.a : pair.b;
        const std::string who = alice ? "alice" : "bob";
        side->AddVideoTrack(factory->CreateVideoTrack(alice ? sourceA : sourceB, "cam-" + who), false, params);
        if (withMic) side->AddAudioTrack(factory->CreateAudioTrack("mic-" + who, factory->CreateAudioSource({}).get()));
    }
    // A second camera of alice's, a stream of its own: no section of the first exchange is
    // left for it.
    void SendSecondCamera() {
        auto& factory = pair.stack.factory;
        pair.a->AddVideoTrack(factory->CreateVideoTrack(sourceA, "1_aSECOND"), true, params);
    }
    // Two more cameras of bob's, each a stream of its own, in one offer.
    void SendBobsTwoMoreCameras() {
        auto& factory = pair.stack.factory;
        pair.b->AddVideoTrack(factory->CreateVideoTrack(sourceB, "1_bSECOND"), true, params);
        pair.b->AddVideoTrack(factory->CreateVideoTrack(sourceB, "2_aTHIRD"), true, params);
    }
    // And her screen, in the same offer as the second camera when sent right after it.
    void SendScreen() {
        auto& factory = pair.stack.factory;
        pair.a->AddVideoTrack(factory->CreateVideoTrack(sourceA, "2_sSCREEN"), true, params);
    }
    // The SSRCs of a kind that have reached a side's newest connection.
    size_t InboundStreams(const std::string& side, const std::string& kind) {
        size_t streams = 0;
        auto pc = pair.stack.LastMade(side);
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (report)
            for (const auto* s : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>())
                if (s->kind && *s->kind == kind && s->packetsReceived.value_or(0) > 0) ++streams;
        return streams;
    }
    uint64_t Inbound(const std::string& side, const std::string& kind) {
        uint64_t packets = 0;
        auto pc = pair.stack.LastMade(side);
        auto report = pc ? peertest::StatsOf(pc.get()) : nullptr;
        if (report)
            for (const auto* s : report->GetStatsOfType<zrtc::RTCInboundRtpStreamStats>())
                if (s->kind && *s->kind == kind) packets += s->packetsReceived.value_or(0);
        return packets;
    }
    Pair& pair;
    zrtc::scoped_refptr<transporttracks::TracksFrameSource> sourceA{
        new zrtc::RefCountedObject<transporttracks::TracksFrameSource>()};
    zrtc::scoped_refptr<transporttracks::TracksFrameSource> sourceB{
        new zrtc::RefCountedObject<transporttracks::TracksFrameSource>()};
    VideoTrackParams params;
    transporttracks::TracksTicker ticker;
};

struct McSenders {
    bool alice, bob;
};
class MeshJingleCallTracks : public MeshJingleCallFixture, public ::testing::WithParamInterface<McSenders> {};

TEST_P(MeshJingleCallTracks, CrossOnOneConnection) {
    McTracks tracks(*pair);
    const McSenders senders = GetParam();
    if (senders.alice) tracks.Send(true, true);
    if (senders.bob) tracks.Send(false, true);
    auto inbound = [&](const std::string& side, const std::string& kind) { return tracks.Inbound(side, kind); };
    // What each side gets of what the other sends.
    auto arrived = [&] {
        return (!senders.bob || (inbound("a", "video") > 0 && inbound("a", "audio") > 0)) &&
               (!senders.alice || (inbound("b", "video") > 0 && inbound("b", "audio") > 0));
    };

    ASSERT_NO_FATAL_FAILURE(CallUp());
    ASSERT_TRUE(Wait(arrived, 90s)) << "alice got video " << inbound("a", "video") << " audio " << inbound("a", "audio")
                                    << ", bob got video " << inbound("b", "video") << " audio "
                                    << inbound("b", "audio");
    ASSERT_TRUE(pair->OffersStop());
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair->stack.MadeCount("b"), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionInitiate), 1u);
    EXPECT_EQ(bob.wire->Count(J::SessionInitiate), 0u);
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate) + bob.wire->Count(J::SessionTerminate), 0u);
    // No exchange after the first: each side applied the other's description once, and no
    // description of this side's own making ever stood in for the other's answer.
    for (auto* side : {&alice, &bob})
        for (J::Action a : side->wire->Sent())
            EXPECT_TRUE(a == J::SessionInitiate || a == J::SessionAccept || a == J::TransportInfo) << J::ActionName(a);
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), 1);
    EXPECT_EQ(pair->reportsB.Count("setRemoteDescription"), 1);
    EXPECT_EQ(alice.call->SessionId(), bob.call->SessionId());
    // Still flowing on that connection once the exchanges are over.
    const uint64_t a0 = inbound("a", "video"), b0 = inbound("b", "video");
    EXPECT_TRUE(Wait([&] {
        return (!senders.bob || inbound("a", "video") > a0) && (!senders.alice || inbound("b", "video") > b0);
    }));
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair->stack.MadeCount("b"), 1u);
}

// Tracks added in turn once the call is up: bob's first, then hers. Each goes on the video
// section of the first exchange: the call stays on its one connection, nothing is exchanged
// again, and both receive.
TEST_F(MeshJingleCallFixture, TracksAddedInTurnAfterTheCallIsUpKeepItsOneConnection) {
    McTracks tracks(*pair);
    auto inbound = [&](const std::string& side) { return tracks.Inbound(side, "video"); };

    ASSERT_NO_FATAL_FAILURE(CallUp());

    tracks.Send(false, false);
    ASSERT_TRUE(Wait([&] { return inbound("a") > 0; }, 90s)) << "alice got no video of bob";
    ASSERT_TRUE(pair->OffersStop());

    tracks.Send(true, false);
    ASSERT_TRUE(Wait([&] { return inbound("b") > 0; }, 90s)) << "bob got no video of alice";
    ASSERT_TRUE(pair->OffersStop());
    EXPECT_EQ(alice.wire->Count(J::ContentAdd) + bob.wire->Count(J::ContentAdd), 0u);
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), 1);
    EXPECT_EQ(pair->reportsB.Count("setRemoteDescription"), 1);
    const uint64_t a0 = inbound("a"), b0 = inbound("b");
    EXPECT_TRUE(Wait([&] { return inbound("a") > a0 && inbound("b") > b0; }));
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair->stack.MadeCount("b"), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionInitiate), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate) + bob.wire->Count(J::SessionTerminate), 0u);
}

// The caller's connection goes mid-call: its new connection's offer comes as a new session,
// and the callee, still in the call, answers it with a session-accept; the call is up again
// on the new session on both sides.
TEST_F(MeshJingleCallFixture, TheCallersNewConnectionIsAcceptedAsTheCallsNewSession) {
    ASSERT_NO_FATAL_FAILURE(CallUp());
    const std::string first = alice.call->SessionId();
    ASSERT_EQ(bob.wire->Count(J::SessionAccept), 1u);

    const size_t made = pair->stack.MadeCount("a");
    pair->stack.LastMade("a")->Close();
    ASSERT_TRUE(Wait([&] { return pair->stack.MadeCount("a") > made; })) << "no reconnection";
    ASSERT_TRUE(Wait([&] { return bob.wire->Count(J::SessionAccept) == 2; }, 90s))
        << "the new session was not accepted";
    ASSERT_TRUE(pair->BothConnected(90s)) << pair->a->GetStatus() << " " << pair->b->GetStatus();
    EXPECT_EQ(alice.wire->Count(J::SessionInitiate), 2u);
    EXPECT_NE(alice.call->SessionId(), first);
    EXPECT_EQ(alice.call->SessionId(), bob.call->SessionId());
    EXPECT_EQ(bob.rings, 1);
    ASSERT_TRUE(pair->CarryBothWays("after")) << "connected but no pack carried";
}

// The caller's connection fails and it offers again at once, while bob's end of the first
// session (he refused it, say) is already on its way: that end reaches the caller after its
// new offer has replaced the session, and still ends the call with bob's reason. An end that
// only says bob took a session of his own leaves the call as it is, and so does an end naming
// a session the call never had.
struct McLateEnd {
    const char* name;
    J::Session::Reason::Condition reason;
    bool namesTheReplacedSession;
    int endCause;  // -1: the call goes on
};
class MeshJingleLateEnds : public MeshJingleCallFixture, public ::testing::WithParamInterface<McLateEnd> {};

TEST_P(MeshJingleLateEnds, OfTheReplacedSessionEndTheCallAsItsReasonSays) {
    const McLateEnd row = GetParam();
    ASSERT_NO_FATAL_FAILURE(CallUp());
    const std::string first = alice.call->SessionId();
    ASSERT_FALSE(first.empty());
    // bob hears nothing more of alice: her new offer is still on its way when his end arrives.
    alice.wire->hold = true;
    pair->stack.LastMade("a")->Close();
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::SessionInitiate) == 2; }, 90s)) << "no new offer";
    ASSERT_TRUE(Wait([&] { return !alice.call->SessionId().empty() && alice.call->SessionId() != first; }));
    const std::string second = alice.call->SessionId();

    J::PluginList plugins;
    plugins.push_back(std::make_unique<J::Session::Reason>(row.reason));
    J::Session::Jingle element(J::SessionTerminate, gloox::JID(kMcBob), gloox::JID(kMcAlice), std::move(plugins),
                               row.namesTheReplacedSession ? first : std::string("never-a-session-of-this-call"));
    std::unique_ptr<gloox::Tag> tag(element.tag());
    ASSERT_TRUE(tag);
    alice.call->OnJingle(gloox::JID(kMcBob), *jinglewire::Received(*tag));

    if (row.endCause != -1) {
        ASSERT_TRUE(Wait([&] { return alice.endCause != -1; }, 20s)) << "the call went on";
        EXPECT_EQ(alice.endCause, row.endCause);
        return;
    }
    auto flushed = std::make_shared<std::promise<void>>();
    auto done = flushed->get_future();
    alice.queue->submit([flushed] { flushed->set_value(); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(alice.endCause, -1);
    EXPECT_EQ(alice.call->SessionId(), second);
}

INSTANTIATE_TEST_SUITE_P(
    Reconnecting, MeshJingleLateEnds,
    ::testing::Values(
        McLateEnd{"Refused", J::Session::Reason::SecurityError, true, ZumiMeshCallTypes::END_CAUSE_CONNECT_FAILED},
        McLateEnd{"HungUp", J::Session::Reason::Success, true, ZumiMeshCallTypes::END_CAUSE_REMOTE_HANGUP},
        McLateEnd{"MovedToItsOwnSession", J::Session::Reason::AlternativeSession, true, -1},
        McLateEnd{"NotASessionOfTheCall", J::Session::Reason::SecurityError, false, -1}),
    [](const ::testing::TestParamInfo<McLateEnd>& info) { return std::string(info.param.name); });

// A source change of bob's, as a hostile peer sends it on the call's session: `count` contents
// named `prefix` and a number, each with one audio source of its own.
std::unique_ptr<J::Session::Jingle> McSourceChange(J::Action action, const std::string& sid, const std::string& prefix,
                                                   int count, uint32_t firstSsrc) {
    J::PluginList contents;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        auto source = std::make_unique<J::Source>();
        source->setSsrc(firstSsrc + uint32_t(i));
        source->addParameter("cname", "c");
        source->addParameter("msid", "s" + name + " t" + name);
        auto d = std::make_unique<J::Description>("audio", J::PluginList{}, true);
        d->addPlugin(std::move(source));
        J::PluginList plugins;
        plugins.push_back(std::move(d));
        contents.push_back(
            std::make_unique<J::Content>(name, std::move(plugins), J::Content::CInitiator, J::Content::SBoth, "session"));
    }
    J::Session::Jingle element(action, gloox::JID(kMcBob), gloox::JID(kMcAlice), std::move(contents), sid);
    std::unique_ptr<gloox::Tag> tag(element.tag());
    return tag ? jinglewire::Received(*tag) : nullptr;
}

// A source-add of bob's naming video sources: alice asks bob, one content-modify per named
// video source, for at most 2100 rows of it. An audio source and a video source without a
// name are not asked for.
TEST_F(MeshJingleCallFixture, ASourceAddAsksTheHeightOfEachNamedVideoSource) {
    ASSERT_NO_FATAL_FAILURE(CallUp());
    const std::string sid = alice.call->SessionId();
    struct Row {
        const char* media;
        const char* name;
        const char* videoType;
    };
    const Row rows[] = {{"video", "bob-v0", "camera"}, {"audio", "bob-a0", ""}, {"video", "", "camera"},
                        {"video", "bob-v1", "desktop"}};
    J::PluginList contents;
    uint32_t ssrc = 7000;
    for (const Row& row : rows) {
        auto source = std::make_unique<J::Source>();
        source->setSsrc(ssrc++);
        source->setName(row.name);
        source->setVideoType(row.videoType);
        source->addParameter("cname", "c");
        auto d = std::make_unique<J::Description>(row.media, J::PluginList{}, true);
        d->addPlugin(std::move(source));
        J::PluginList plugins;
        plugins.push_back(std::move(d));
        contents.push_back(std::make_unique<J::Content>(row.media, std::move(plugins), J::Content::CInitiator,
                                                        J::Content::SBoth, "session"));
    }
    const size_t before = alice.wire->Count(J::ContentModify);
    J::Session::Jingle element(J::SourceAdd, gloox::JID(kMcBob), gloox::JID(kMcAlice), std::move(contents), sid);
    std::unique_ptr<gloox::Tag> tag(element.tag());
    ASSERT_TRUE(tag);
    alice.call->OnJingle(gloox::JID(kMcBob), *jinglewire::Received(*tag));
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::ContentModify) >= before + 2; }));
    EXPECT_EQ(alice.wire->Count(J::ContentModify), before + 2);
    const auto last = alice.wire->Last(J::ContentModify);
    ASSERT_TRUE(last);
    const gloox::Tag* content = last->findChild("content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->findAttribute("name"), "video");
    EXPECT_EQ(content->findAttribute("creator"), "initiator");
    EXPECT_EQ(content->findAttribute("senders"), "both");
    const gloox::Tag* height = content->findChild("source-frame-height");
    ASSERT_TRUE(height) << last->xml();
    EXPECT_EQ(height->findAttribute("sourceName"), "bob-v1");
    EXPECT_EQ(height->findAttribute("maxHeight"), "2100");
}

// bob's source changes on the call that is up, each round a source-add of 20 new contents and
// their source-remove, which only empties them: the remote description alice's connection
// gets grows by 20 sections a round and never past its bound; the round that would take it
// past ends the session (bob hears it) and tells the call why. Before the rounds, changes whose
// names cannot stand in SDP reach the connection not at all.
TEST_F(MeshJingleCallFixture, APeersSourceChangesPastTheBoundsEndTheSessionAndNeverReachTheConnection) {
    ASSERT_NO_FATAL_FAILURE(CallUp());
    const std::string sid = alice.call->SessionId();
    auto pc = pair->stack.LastMade("a");
    ASSERT_TRUE(pc);
    auto sections = [&] {
        size_t n = 0;
        pair->stack.signaling->BlockingCall([&] {
            if (auto* d = pc->remote_description()) n = d->number_of_mediasections();
        });
        return n;
    };
    const size_t base = sections();
    ASSERT_GT(base, 0u);
    zumi_test::LogCapture log;
    const auto handedOver = [&] {
        const std::string text = log.Text();
        size_t n = 0;
        for (const char* line : {"[Zumi Mesh] negotiate sdp", "[Zumi Mesh] applying queued"})
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    for (const std::string& bad : std::vector<std::string>{"9\r\na=x-injected:1", "a=x-injected:1", std::string(4096, 'k')})
        alice.call->OnJingle(gloox::JID(kMcBob), *McSourceChange(J::SourceAdd, sid, bad, 1, 500));
    ASSERT_TRUE(Wait([&] { return log.Text().find("[Zumi Mesh] source change refused: a") != std::string::npos; }));
    ASSERT_TRUE(pair->OffersStop());
    EXPECT_EQ(handedOver(), 0u) << log.Text();
    EXPECT_EQ(sections(), base);

    size_t most = base, changes = 0;
    int round = 0;
    const auto refusedNow = [&] {
        std::lock_guard g(alice.refusedLock);
        return !alice.refused.empty();
    };
    for (; round < 100 && !refusedNow(); ++round) {
        SCOPED_TRACE(round);
        const std::string prefix = "r" + std::to_string(round) + "-";
        const uint32_t ssrc = 1000 + 100 * uint32_t(round);
        for (J::Action action : {J::SourceAdd, J::SourceRemove}) {
            alice.call->OnJingle(gloox::JID(kMcBob), *McSourceChange(action, sid, prefix, 20, ssrc));
            ++changes;
            ASSERT_TRUE(Wait([&] { return handedOver() >= changes || refusedNow(); }, 60s)) << log.Text();
            ASSERT_TRUE(pair->OffersStop());
            most = std::max(most, sections());
            if (refusedNow()) break;
        }
    }
    EXPECT_LE(most, kMaxDescriptionSections);
    EXPECT_EQ(round, int((kMaxDescriptionSections - base) / 20) + 1);
    {
        std::lock_guard g(alice.refusedLock);
        EXPECT_EQ(alice.refused, std::vector<std::string>{"more than 64 media sections"});
    }
    ASSERT_TRUE(Wait([&] { return bob.endCause != -1; }));
    EXPECT_EQ(alice.wire->Sent().back(), J::SessionTerminate);
    EXPECT_TRUE(alice.call->SessionId().empty());
    EXPECT_TRUE(log.Text().find("[Zumi Mesh] ending session " + sid) != std::string::npos) << log.Text();
}

std::string McSendersName(const ::testing::TestParamInfo<McSenders>& info) {
    return std::string(info.param.alice ? "alice" : "") + (info.param.bob ? "bob" : "") + "_send";
}

// Both at once: each side's sender reports reach the other while its RTP bin is still being
// linked, the case in which a receive path used to stop for good.
INSTANTIATE_TEST_SUITE_P(Senders, MeshJingleCallTracks,
                         ::testing::Values(McSenders{true, false}, McSenders{false, true}, McSenders{true, true}),
                         McSendersName);

}  // namespace

namespace {

// The contents of an action as the other side reads them.
std::vector<const J::Content*> McContents(const J::Session::Jingle& jingle) {
    std::vector<const J::Content*> out;
    for (const auto& p : jingle.plugins())
        if (p && p->pluginType() == J::Content::kType) out.push_back(static_cast<const J::Content*>(p.get()));
    return out;
}

// A stream the first exchange has no section for: alice's transport offers one more, which
// goes to bob as content-add with its description and transport (XEP-0166 7.2). Bob's
// connection answers it and bob sends content-accept with his; alice applies that as the
// answer to her offer, and bob receives both of her cameras on the one connection.
TEST_F(MeshJingleCallFixture, AStreamBeyondTheFirstSectionsIsAddedWithContentAddAndAccepted) {
    McTracks tracks(*pair);
    tracks.Send(true, false);
    ASSERT_NO_FATAL_FAILURE(CallUp());
    ASSERT_TRUE(Wait([&] { return tracks.InboundStreams("b", "video") == 1; }, 90s));

    tracks.SendSecondCamera();
    ASSERT_TRUE(Wait([&] { return bob.wire->Count(J::ContentAccept) == 1; }, 90s))
        << "content-add " << alice.wire->Count(J::ContentAdd) << ", reject " << bob.wire->Count(J::ContentReject);
    ASSERT_TRUE(Wait([&] { return tracks.InboundStreams("b", "video") == 2; }, 90s)) << "bob got one camera of alice";
    ASSERT_TRUE(pair->OffersStop());

    auto add = jinglewire::Received(*alice.wire->Last(J::ContentAdd));
    auto accept = jinglewire::Received(*bob.wire->Last(J::ContentAccept));
    ASSERT_EQ(McContents(*add).size(), 1u) << alice.wire->Last(J::ContentAdd)->xml();
    ASSERT_EQ(McContents(*accept).size(), 1u) << bob.wire->Last(J::ContentAccept)->xml();
    const J::Content& added = *McContents(*add).front();
    const J::Content& accepted = *McContents(*accept).front();
    EXPECT_EQ(accepted.name(), added.name());
    // The content is alice's, the session's initiator, in both actions.
    EXPECT_EQ(added.creator(), J::Content::CInitiator);
    EXPECT_EQ(accepted.creator(), J::Content::CInitiator);
    for (const J::Content* c : {&added, &accepted}) {
        const auto* d = c->findPlugin<J::Description>();
        ASSERT_TRUE(d) << c->name();
        EXPECT_EQ(d->media(), "video");
        const auto* ice = c->findPlugin<J::ICEUDP>();
        ASSERT_TRUE(ice) << c->name();
        EXPECT_FALSE(ice->ufrag().empty());
        EXPECT_TRUE(ice->findPlugin<J::DTLS>());
    }
    EXPECT_EQ(alice.wire->Count(J::ContentAdd), 1u);
    // Her offer was answered by bob's content-accept, and only by that.
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), 2);
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescriptionOnFailure") + pair->reportsB.Count("setRemoteDescriptionOnFailure"), 0);
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair->stack.MadeCount("b"), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate) + bob.wire->Count(J::SessionTerminate), 0u);
    EXPECT_FALSE(alice.call->HasPendingContentAdd());
    ASSERT_TRUE(pair->CarryBothWays("after content-add"));
}

// Both add cameras at once, their content-adds crossing: alice one, bob two. Alice's, the
// initiator's, goes first and bob's own gives way to it (refused busy by alice, withdrawn by
// bob). Bob's answer puts one of his on the section she adds; once hers is in, bob offers
// what is left of his again, and she takes it: each ends with all the other's cameras.
TEST_F(MeshJingleCallFixture, ContentAddsThatCrossGoInTurnTheInitiatorsFirst) {
    McTracks tracks(*pair);
    tracks.Send(true, false);
    tracks.Send(false, false);
    ASSERT_NO_FATAL_FAILURE(CallUp());
    ASSERT_TRUE(Wait([&] { return tracks.InboundStreams("a", "video") == 1 && tracks.InboundStreams("b", "video") == 1; },
                     30s));

    alice.wire->hold = true;
    bob.wire->hold = true;
    tracks.SendSecondCamera();
    tracks.SendBobsTwoMoreCameras();
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::ContentAdd) == 1 && bob.wire->Count(J::ContentAdd) == 1; }, 90s))
        << "content-adds: alice " << alice.wire->Count(J::ContentAdd) << ", bob " << bob.wire->Count(J::ContentAdd);
    alice.wire->Release();
    bob.wire->Release();

    EXPECT_TRUE(Wait([&] { return tracks.InboundStreams("b", "video") == 2; }, 90s)) << "bob got one camera of alice";
    EXPECT_TRUE(Wait([&] { return tracks.InboundStreams("a", "video") == 3; }, 90s))
        << "alice got " << tracks.InboundStreams("a", "video") << " cameras of bob; bob's content-adds "
        << bob.wire->Count(J::ContentAdd) << ", alice's accepts " << alice.wire->Count(J::ContentAccept);
    ASSERT_TRUE(pair->OffersStop());
    EXPECT_EQ(bob.wire->Count(J::ContentAdd), 2u);
    EXPECT_EQ(alice.wire->Count(J::ContentAccept), 1u);
    EXPECT_EQ(bob.wire->Count(J::ContentAccept), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate) + bob.wire->Count(J::SessionTerminate), 0u);
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair->stack.MadeCount("b"), 1u);
    EXPECT_FALSE(alice.call->HasPendingContentAdd());
    EXPECT_FALSE(bob.call->HasPendingContentAdd());
}

// How a peer turns alice's content-add down: the content-reject of XEP-0167's alternate flow
// (its own payload types, an empty transport, <failed-application/>), or an error answer, as
// a peer that knows no content-add gives, or no answer at all, given up once the call's bound
// for it passes. Each way alice's offer is dropped unapplied and
// the call goes on as it was: same connection, same session, nothing applied, her first
// camera still reaching bob.
enum class McRefusal { kContentReject, kErrorAnswer, kNoAnswer };
class MeshJingleCallRefusals : public MeshJingleCallFixture, public ::testing::WithParamInterface<McRefusal> {};

TEST_P(MeshJingleCallRefusals, LeaveTheCallAsItWas) {
    McTracks tracks(*pair);
    tracks.Send(true, false);
    alice.wire->drop = [](J::Action a) { return a == J::ContentAdd; };
    ASSERT_NO_FATAL_FAILURE(CallUp());
    ASSERT_TRUE(Wait([&] { return tracks.InboundStreams("b", "video") == 1; }, 90s));

    tracks.SendSecondCamera();
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::ContentAdd) == 1 && alice.call->HasPendingContentAdd(); }, 90s));
    auto add = jinglewire::Received(*alice.wire->Last(J::ContentAdd));
    ASSERT_EQ(McContents(*add).size(), 1u);
    const std::string name = McContents(*add).front()->name(), sid = alice.call->SessionId();
    if (GetParam() == McRefusal::kContentReject) {
        auto reject = jinglewire::FromXml(
            "<jingle xmlns='urn:xmpp:jingle:1' action='content-reject' initiator='" + std::string(kMcAlice) +
            "' sid='" + sid + "'><content creator='initiator' name='" + name +
            "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
            "<payload-type id='101' name='H263-1998' clockrate='90000'/>"
            "<payload-type id='102' name='H263-2000' clockrate='90000'/></description>"
            "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:0'/></content>"
            "<reason><failed-application/></reason></jingle>");
        ASSERT_TRUE(reject);
        alice.call->OnJingle(gloox::JID(kMcBob), *reject);
    } else if (GetParam() == McRefusal::kErrorAnswer) {
        alice.call->OnActionError(J::ContentAdd, sid);
    } else {
        // Bob never answers: nothing changes until the call's bound for the answer passes.
        EXPECT_TRUE(alice.call->HasPendingContentAdd());
        alice.RunDelayed();
    }
    ASSERT_TRUE(Wait([&] { return !alice.call->HasPendingContentAdd() && pair->a->IsNegotiationIdle(); }));
    ASSERT_TRUE(pair->BothConnected());
    ASSERT_TRUE(pair->CarryBothWays("after the refusal"));
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), 1);
    EXPECT_EQ(pair->reportsA.Count("setLocalDescription"), 1);
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(alice.call->SessionId(), sid);
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate) + bob.wire->Count(J::SessionTerminate), 0u);
    const uint64_t before = tracks.Inbound("b", "video");
    EXPECT_TRUE(Wait([&] { return tracks.Inbound("b", "video") > before; })) << "her first camera stopped";
}

INSTANTIATE_TEST_SUITE_P(Peer, MeshJingleCallRefusals,
                         ::testing::Values(McRefusal::kContentReject, McRefusal::kErrorAnswer, McRefusal::kNoAnswer),
                         [](const ::testing::TestParamInfo<McRefusal>& info) {
                             return info.param == McRefusal::kContentReject ? "content_reject"
                                    : info.param == McRefusal::kErrorAnswer ? "error_answer"
                                                                            : "no_answer";
                         });

// A peer accepts alice's content-add as XEP-0167 shows it: the description with the payload
// type it takes and an empty ICE transport (the content joins the session's bundle). Alice
// takes that as the answer to her offer; her connection applies it and stays up. With two
// contents in her content-add and the second refused by a content-reject of its own, the
// answer leaves that one out of the session (rejected) and the first still goes in.
class MeshJingleCallAccepts : public MeshJingleCallFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MeshJingleCallAccepts, AnEmptyTransportAnswersTheOfferOnTheBundle) {
    const bool secondRefused = GetParam();
    McTracks tracks(*pair);
    alice.wire->drop = [](J::Action a) { return a == J::ContentAdd; };
    ASSERT_NO_FATAL_FAILURE(CallUp());
    tracks.SendSecondCamera();
    if (secondRefused) tracks.SendScreen();
    ASSERT_TRUE(Wait([&] { return alice.wire->Count(J::ContentAdd) == 1; }, 90s));
    auto add = jinglewire::Received(*alice.wire->Last(J::ContentAdd));
    const auto contents = McContents(*add);
    ASSERT_EQ(contents.size(), secondRefused ? 2u : 1u) << alice.wire->Last(J::ContentAdd)->xml();
    const J::Content& content = *contents.front();
    std::string vp8;
    if (const auto* d = content.findPlugin<J::Description>())
        for (const auto& p : d->payloads())
            if (vp8.empty() && p && p->name == "VP8") vp8 = std::to_string(p->id);
    ASSERT_FALSE(vp8.empty()) << alice.wire->Last(J::ContentAdd)->xml();
    const std::string head = "<jingle xmlns='urn:xmpp:jingle:1' initiator='" + std::string(kMcAlice) + "' sid='" +
                             alice.call->SessionId() + "' action=";
    if (secondRefused) {
        auto reject = jinglewire::FromXml(head + "'content-reject'><content creator='initiator' name='" +
                                          contents.back()->name() +
                                          "'/><reason><unsupported-applications/></reason></jingle>");
        ASSERT_TRUE(reject);
        alice.call->OnJingle(gloox::JID(kMcBob), *reject);
    }
    auto accept = jinglewire::FromXml(head + "'content-accept'><content creator='initiator' name='" + content.name() +
                                      "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
                                      "<payload-type id='" + vp8 + "' name='VP8' clockrate='90000'/></description>"
                                      "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content></jingle>");
    ASSERT_TRUE(accept);
    alice.call->OnJingle(gloox::JID(kMcBob), *accept);
    ASSERT_TRUE(Wait([&] { return pair->reportsA.Count("setRemoteDescriptionOnSuccess") == 2; }))
        << "failed " << pair->reportsA.Count("setRemoteDescriptionOnFailure");
    EXPECT_FALSE(alice.call->HasPendingContentAdd());
    ASSERT_TRUE(pair->OffersStop());
    ASSERT_TRUE(pair->BothConnected());
    ASSERT_TRUE(pair->CarryBothWays("after the content-accept"));
    EXPECT_EQ(pair->stack.MadeCount("a"), 1u);
    EXPECT_EQ(pair->reportsA.Count("setRemoteDescriptionOnFailure"), 0);
    // The refused stream is not offered again by itself.
    EXPECT_EQ(alice.wire->Count(J::ContentAdd), 1u);
}

INSTANTIATE_TEST_SUITE_P(Contents, MeshJingleCallAccepts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "one_of_two_refused" : "all_accepted";
                         });

// A content-add from the peer as XEP-0167 writes it (video in Theora and other codecs this
// side has none of, an empty transport of another version): bob answers content-reject with
// <failed-application/> for that content, and the call goes on.
TEST_F(MeshJingleCallFixture, AContentAddOfCodecsThisSideLacksIsRejectedAndTheCallStays) {
    bob.wire->drop = [](J::Action a) { return a == J::ContentReject || a == J::ContentAccept; };
    ASSERT_NO_FATAL_FAILURE(CallUp());
    auto add = jinglewire::FromXml(
        "<jingle xmlns='urn:xmpp:jingle:1' action='content-add' initiator='" + std::string(kMcAlice) + "' sid='" +
        bob.call->SessionId() +
        "'><content creator='initiator' name='webcam'>"
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
        "<payload-type id='98' name='theora' clockrate='90000'><parameter name='height' value='600'/>"
        "<parameter name='width' value='800'/><parameter name='delivery-method' value='inline'/>"
        "<parameter name='configuration' value='somebase16string'/>"
        "<parameter name='sampling' value='YCbCr-4:2:2'/></payload-type>"
        "<payload-type id='28' name='nv' clockrate='90000'/><payload-type id='25' name='CelB' clockrate='90000'/>"
        "<payload-type id='32' name='MPV' clockrate='90000'/><bandwidth type='AS'>128</bandwidth></description>"
        "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:0'/></content></jingle>");
    ASSERT_TRUE(add);
    bob.call->OnJingle(gloox::JID(kMcAlice), *add);
    ASSERT_TRUE(Wait([&] { return bob.wire->Count(J::ContentReject) == 1; }, 90s))
        << "accepted " << bob.wire->Count(J::ContentAccept);
    auto reject = jinglewire::Received(*bob.wire->Last(J::ContentReject));
    ASSERT_EQ(McContents(*reject).size(), 1u);
    EXPECT_EQ(McContents(*reject).front()->name(), "webcam");
    EXPECT_EQ(McContents(*reject).front()->creator(), J::Content::CInitiator);
    const auto* reason = reject->findPlugin<J::Session::Reason>();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->condition(), J::Session::Reason::FailedApplication);
    EXPECT_EQ(bob.wire->Count(J::ContentAccept), 0u);
    ASSERT_TRUE(pair->OffersStop());
    // The refused section is done with: bob's connection offers nothing for it afterwards.
    EXPECT_EQ(bob.wire->Count(J::ContentAdd), 0u);
    ASSERT_TRUE(pair->BothConnected());
    ASSERT_TRUE(pair->CarryBothWays("after the content-reject"));
    EXPECT_EQ(pair->stack.MadeCount("b"), 1u);
    EXPECT_EQ(alice.wire->Count(J::SessionTerminate) + bob.wire->Count(J::SessionTerminate), 0u);
}

}  // namespace

namespace {

// Returns once what `side`'s call queue holds now has run.
bool McDrained(McSide& side) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    side.queue->submit([done] { *done = true; });
    return Wait([&] { return done->load(); });
}

}  // namespace

// The audio loss of a call switches the audio codec alice's connection prefers: the switch
// renegotiates her connection (its remote description applied once more) and the call goes on
// over it. Before the call negotiated the switch is not kept, and a repeat changes nothing.
TEST_F(MeshJingleCallFixture, AnAudioCodecSwitchRenegotiatesTheUpCallWhichGoesOn) {
    zumi_test::LogCapture log;
    alice.call->SetPreferAudioRedCodec(true);
    ASSERT_TRUE(McDrained(alice));
    EXPECT_FALSE(log.Has("switching to audio red codec"));

    CallUp();
    ASSERT_EQ(pair->reportsA.Count("setRemoteDescription"), 1);
    const struct {
        bool prefer;
        int applied;  // remote descriptions alice's connection applied by then
        const char* line;
    } rows[] = {
        {true, 2, "[ZumiMeshUser] bob\\@zumi.test/desk switching to audio red codec"},
        {true, 2, nullptr},
        {false, 3, "[ZumiMeshUser] bob\\@zumi.test/desk switching to audio opus codec"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.prefer ? "red" : "opus") + " " + std::to_string(row.applied));
        alice.call->SetPreferAudioRedCodec(row.prefer);
        ASSERT_TRUE(McDrained(alice));
        ASSERT_TRUE(Wait([&] { return pair->reportsA.Count("setRemoteDescriptionOnSuccess") >= row.applied; }))
            << pair->reportsA.Count("setRemoteDescriptionOnSuccess");
        ASSERT_TRUE(pair->OffersStop());
        EXPECT_EQ(pair->reportsA.Count("setRemoteDescription"), row.applied);
        EXPECT_EQ(pair->reportsA.Count("setRemoteDescriptionOnFailure"), 0);
        if (row.line) EXPECT_TRUE(log.Has(row.line)) << log.Text();
        ASSERT_TRUE(pair->BothConnected()) << pair->a->GetStatus() << " " << pair->b->GetStatus();
        ASSERT_TRUE(pair->CarryBothWays("after the codec switch"));
    }
    // Only alice's connection renegotiated: bob's side saw no new action of hers.
    for (J::Action a : alice.wire->Sent())
        EXPECT_TRUE(a == J::SessionInitiate || a == J::TransportInfo) << J::ActionName(a);
}
