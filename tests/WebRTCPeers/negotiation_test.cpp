// Offer/answer between two loopback peers: each observer once, on the signaling thread,
// the stated signaling state, and negotiation-needed as the layer computes it.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PeerHarness.h"

namespace peertest {
namespace {

using SS = PeerConnectionInterface::SignalingState;

TEST_F(PeerFixture, DataChannelNegotiatesConnectsAndRenegotiatesBothWays) {
    auto channel = a->pc->CreateDataChannelOrError("reliable", nullptr);
    ASSERT_TRUE(channel.ok());
    ASSERT_TRUE(w.WaitFor([&] { return a->renegotiationNeeded.load() == 1; }));
    ASSERT_TRUE(Negotiate(*a, *b));
    EXPECT_EQ(a->pc->signaling_state(), SS::kStable);
    EXPECT_EQ(b->pc->signaling_state(), SS::kStable);
    EXPECT_EQ(a->signalingChanges, (std::vector<SS>{SS::kHaveLocalOffer, SS::kStable}));
    EXPECT_EQ(b->signalingChanges, (std::vector<SS>{SS::kHaveRemoteOffer, SS::kStable}));
    ChannelProbe probe(&w);
    probe.Watch(channel.value());
    ASSERT_TRUE(w.WaitFor([&] { return channel.value()->state() == DataChannelInterface::kOpen; }));
    // Data alone: webrtcbin itself never tells an ICE state for it, the transports do.
    for (Peer* p : {a.get(), b.get()}) {
        const auto ice = p->pc->ice_connection_state();
        EXPECT_TRUE(ice == PeerConnectionInterface::kIceConnectionConnected ||
                    ice == PeerConnectionInterface::kIceConnectionCompleted)
            << ice;
    }
    ASSERT_TRUE(w.WaitFor([&] {
        std::lock_guard g(w.lock());
        return !b->remoteChannels.empty();
    }));
    EXPECT_EQ(b->remoteChannels[0]->label(), "reliable");
    EXPECT_GE(channel.value()->id(), 0);
    EXPECT_EQ(channel.value()->id(), b->remoteChannels[0]->id());
    EXPECT_TRUE(a->pc->peer_connection_state() == PeerConnectionInterface::PeerConnectionState::kConnected ||
                w.WaitFor([&] {
                    return a->connectionState.load() == PeerConnectionInterface::PeerConnectionState::kConnected;
                }));
    for (auto& c : a->candidates) EXPECT_EQ(c.address, "127.0.0.1");
    auto report = StatsOf(a->pc.get());
    ASSERT_TRUE(report);
    auto local = report->GetStatsOfType<RTCLocalIceCandidateStats>();
    EXPECT_EQ(local.size(), a->candidates.size());
    for (auto* c : local) {
        EXPECT_EQ(c->candidateType, "host");
        EXPECT_EQ(c->ip, "127.0.0.1");
    }
    EXPECT_FALSE(report->GetStatsOfType<RTCRemoteIceCandidateStats>().empty());
    // The channel is in the description now: a second one needs no negotiation.
    ASSERT_TRUE(a->pc->CreateDataChannelOrError("second", nullptr).ok());
    // The reversed offer right after answering, with a section the answerer adds.
    PeerConnectionInterface::RTCOfferAnswerOptions withAudio;
    withAudio.offer_to_receive_audio = 1;
    ASSERT_TRUE(Negotiate(*b, *a, withAudio));
    EXPECT_EQ(a->renegotiationNeeded.load(), 1);
    // And back again, adding video from the first side.
    PeerConnectionInterface::RTCOfferAnswerOptions withVideo;
    withVideo.offer_to_receive_video = 1;
    ASSERT_TRUE(Negotiate(*a, *b, withVideo));
    EXPECT_EQ(a->pc->local_description()->number_of_mediasections(), 3u);
    EXPECT_EQ(a->refusedCandidates.load(), 0);
    EXPECT_FALSE(a->wrongThread);
    EXPECT_FALSE(b->wrongThread);
    probe.Unwatch();
}

// webrtcbin names the sections again on its own thread at each description it applies, freeing
// the old names: a transceiver's name read meanwhile (the statistics do, every second, as a
// renegotiation for a newcomer runs) must still be whole, and the same name.
TEST_F(PeerFixture, SectionNamesReadWhileDescriptionsAreAppliedStayWhole) {
    PeerConnectionInterface::RTCOfferAnswerOptions both;
    both.offer_to_receive_audio = 1;
    both.offer_to_receive_video = 1;
    ASSERT_TRUE(Negotiate(*a, *b, both));
    const auto names = [](Peer& p) {
        std::vector<std::string> out;
        for (auto& t : p.pc->GetTransceivers()) out.push_back(t->mid().value_or("(none)"));
        return out;
    };
    const std::vector<std::string> before = names(*a);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(names(*b), before);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, unnamed{0};
    std::thread reader([&] {
        while (!done) {
            for (Peer* p : {a.get(), b.get()})
                for (auto& t : p->pc->GetTransceivers()) {
                    const auto mid = t->mid();
                    if (!mid || mid->empty()) ++unnamed;
                    ++reads;
                }
        }
    });
    bool negotiated = true;
    for (int i = 0; i < 30 && negotiated; ++i) negotiated = i % 2 ? Negotiate(*b, *a) : Negotiate(*a, *b);
    done = true;
    reader.join();
    EXPECT_TRUE(negotiated);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(unnamed.load(), 0);
    EXPECT_EQ(names(*a), before);
    EXPECT_EQ(names(*b), before);
}

TEST_F(PeerFixture, StepsOutOfOrderAreRefusedOnce) {
    a->pc->CreateDataChannelOrError("d", nullptr);
    // An answer in the stable state.
    auto answer = Create(*a, false);
    EXPECT_TRUE(answer->failed);
    EXPECT_EQ(answer->error.type(), RTCErrorType::INVALID_STATE);
    auto offer = Create(*a, true);
    ASSERT_FALSE(offer->failed);
    ASSERT_FALSE(Apply(*a, true, Copy(*offer->result))->failed);
    // An offer outside the stable state.
    auto second = Create(*a, true);
    EXPECT_TRUE(second->failed);
    EXPECT_EQ(second->error.type(), RTCErrorType::INVALID_STATE);
    // Rollback is not supported: refused, state kept.
    auto rollback = Apply(*a, true, std::make_unique<JsepSessionDescription>(SdpType::kRollback));
    EXPECT_TRUE(rollback->failed);
    EXPECT_EQ(a->pc->signaling_state(), SS::kHaveLocalOffer);
    // A remote offer while our own is pending.
    auto glare = Apply(*a, false, Copy(*offer->result));
    EXPECT_TRUE(glare->failed);
    for (auto* probe : {answer.get(), offer.get(), second.get()}) {
        EXPECT_EQ(probe->calls.load(), 1);
        EXPECT_FALSE(probe->wrongThread);
    }
    for (auto* probe : {rollback.get(), glare.get()}) {
        EXPECT_EQ(probe->calls.load(), 1);
        EXPECT_FALSE(probe->wrongThread);
    }
    EXPECT_EQ(a->signalingChanges, (std::vector<SS>{SS::kHaveLocalOffer}));
}

TEST_F(PeerFixture, ADescriptionTheStackRejectsFailsAndKeepsTheState) {
    a->pc->CreateDataChannelOrError("d", nullptr);
    auto offer = Create(*a, true);
    ASSERT_FALSE(Apply(*a, true, Copy(*offer->result))->failed);
    ASSERT_FALSE(Apply(*b, false, Copy(*offer->result))->failed);
    auto answer = Create(*b, false);
    ASSERT_FALSE(answer->failed);
    // An answer whose section no longer matches the offer's.
    auto wrong = Copy(*answer->result);
    wrong->description()->contents[0].name = "elsewhere";
    wrong->description()->content_groups.clear();
    auto applied = Apply(*a, false, std::move(wrong));
    EXPECT_TRUE(applied->failed);
    EXPECT_EQ(applied->calls.load(), 1);
    EXPECT_EQ(a->pc->signaling_state(), SS::kHaveLocalOffer);
}

TEST_F(PeerFixture, CloseFailsWhatIsPendingOnce) {
    a->pc->CreateDataChannelOrError("d", nullptr);
    std::vector<scoped_refptr<CreateProbe>> probes;
    for (int i = 0; i < 3; ++i) {
        probes.emplace_back(new RefCountedObject<CreateProbe>(&w, signaling.get()));
        a->pc->CreateOffer(probes.back().get(), {});
    }
    a->pc->Close();
    for (auto& p : probes) ASSERT_TRUE(w.WaitFor([&] { return p->Done(); }));
    // Whatever was already replied stays replied; the rest failed; none twice.
    signaling->BlockingCall([] {});
    for (auto& p : probes) {
        EXPECT_EQ(p->calls.load(), 1);
        EXPECT_FALSE(p->wrongThread);
    }
    EXPECT_TRUE(probes[2]->failed);
    EXPECT_EQ(a->pc->signaling_state(), SS::kClosed);
    auto late = Create(*a, true);
    EXPECT_TRUE(late->failed);
    EXPECT_FALSE(a->pc->CreateDataChannelOrError("late", nullptr).ok());
}

TEST_F(PeerFixture, AddIceCandidateGivesOurParsersVerdict) {
    Candidate c;
    c.foundation = "1";
    c.protocol = "udp";
    c.priority = 1;
    c.address = "127.0.0.1";
    c.port = 9;
    c.type = "host";
    JsepIceCandidate early("0", 0, c);
    EXPECT_FALSE(b->pc->AddIceCandidate(&early));  // no remote description yet
    a->pc->CreateDataChannelOrError("d", nullptr);
    auto offer = Create(*a, true);
    ASSERT_FALSE(Apply(*b, false, Copy(*offer->result))->failed);
    const std::string mid = offer->result->description()->contents[0].name;
    JsepIceCandidate good(mid, 0, c);
    EXPECT_TRUE(b->pc->AddIceCandidate(&good));
    JsepIceCandidate unknownMid("no-such-section", 0, c);
    EXPECT_FALSE(b->pc->AddIceCandidate(&unknownMid));
    JsepIceCandidate beyond("", 5, c);
    EXPECT_FALSE(b->pc->AddIceCandidate(&beyond));
}

// A peer's candidates go into the one remote description there is (no copy of it per
// candidate): each is taken once, and past the bound the rest are refused.
TEST_F(PeerFixture, RemoteCandidatesAreTakenOnceIntoTheOneDescriptionUpToTheBound) {
    ASSERT_TRUE(a->pc->CreateDataChannelOrError("d", nullptr).ok());
    auto offer = Create(*a, true);
    ASSERT_FALSE(Apply(*b, false, Copy(*offer->result))->failed);
    const std::string mid = offer->result->description()->contents[0].name;
    const SessionDescriptionInterface* before = nullptr;
    size_t held = 0;
    signaling->BlockingCall([&] {
        before = b->pc->remote_description();
        held = before ? before->candidates(0).size() : 0;
    });
    ASSERT_TRUE(before);
    Candidate c;
    c.foundation = "1";
    c.component = 1;
    c.protocol = "udp";
    c.priority = 1;
    c.address = "127.0.0.1";
    c.type = "host";
    size_t taken = 0, refused = 0;
    for (int port = 20000; port < 20000 + 2000; ++port) {
        c.port = port;
        JsepIceCandidate candidate(mid, 0, c);
        const bool ok = b->pc->AddIceCandidate(&candidate);
        (ok ? taken : refused) += 1;
        // The same again is no new candidate: taken if it was, refused if it was.
        EXPECT_EQ(b->pc->AddIceCandidate(&candidate), ok) << port;
    }
    EXPECT_EQ(taken, kMaxRemoteCandidates - held);
    EXPECT_EQ(refused, 2000 - taken);
    signaling->BlockingCall([&] {
        EXPECT_EQ(b->pc->remote_description(), before) << "a candidate replaced the description";
        EXPECT_EQ(b->pc->remote_description()->candidates(0).size(), kMaxRemoteCandidates);
    });
}

// Candidates given from another thread while the connection closes: refused once closed.
TEST_F(PeerFixture, CandidatesAddedWhileTheConnectionCloses) {
    ASSERT_TRUE(a->pc->CreateDataChannelOrError("closing", nullptr).ok());
    ASSERT_TRUE(Negotiate(*a, *b));
    std::vector<JsepIceCandidate> theirs;
    signaling->BlockingCall([&] {
        const std::string mid = b->pc->remote_description()->description()->contents[0].name;
        for (auto& c : a->candidates) theirs.emplace_back(mid, 0, c);
    });
    ASSERT_FALSE(theirs.empty());
    std::atomic<bool> stop{false};
    std::thread adder([&] {
        while (!stop)
            for (auto& c : theirs) b->pc->AddIceCandidate(&c);
    });
    b->pc->Close();
    stop = true;
    adder.join();
    EXPECT_FALSE(b->pc->AddIceCandidate(&theirs[0]));
}

}  // namespace
}  // namespace peertest
