// Two WebRTC transports on loopback over the real media stack: negotiation, connection and
// packs carried byte-exact on the reliable channel.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <random>
#include <sstream>

#include "MessageScale.h"
#include "TransportPair.h"
#include "support/LogCapture.h"
#include "support/ThreadNames.h"

namespace {

using namespace transportpair;

// The largest message a data channel between two of our peers takes: their descriptions name
// no maximum message size, so the media stack takes the 64 KiB that then applies.
constexpr size_t kChannelMaximum = 65536;

class TransportLoopbackFixture : public ::testing::Test {
protected:
    void SetUp() override { pair = std::make_unique<Pair>(); }
    void TearDown() override { pair.reset(); }
    // A fresh pair for the next row of a table.
    void Renew() {
        pair.reset();
        pair = std::make_unique<Pair>();
    }
    ZumiTransportWebRTC* a() { return pair->a; }
    ZumiTransportWebRTC* b() { return pair->b; }

    std::unique_ptr<Pair> pair;
};

TEST_F(TransportLoopbackFixture, InitiatorAndWaiterConnectAndCarryPacksByteExact) {
    b()->SetInitiator(false);
    b()->Connect();
    ASSERT_TRUE(Wait([&] { return b()->GetStatus() == connection_status_enum(1); }));
    a()->Connect();
    ASSERT_TRUE(pair->BothConnected()) << a()->GetStatus() << " " << b()->GetStatus();
    EXPECT_GT(pair->signalA->CandidateCount(), 0u);

    // The channels open after the connection: the first 20 packs go out at once and may wait
    // in the pending list, the rest follow once those arrived, and all arrive in one order.
    std::mt19937 random(7);
    std::vector<std::string> packs;
    for (int i = 0; i < 1000 / peerscale::kMessageScale; ++i) {
        std::string pack(1 + random() % 4096, '\0');
        for (auto& c : pack) c = char(random());
        packs.push_back(pack);
    }
    ZumiSendDescriptor reliable;
    reliable.flags = 1;
    reliable.dataFormat = kZumiDataFormatPack;
    auto send = [&](const std::string& p) {
        return a()->Send(reinterpret_cast<const uint8_t*>(p.data()), int(p.size()), reliable);
    };
    for (size_t i = 0; i < ZumiTransportWebRTC::kMaxPendingSends; ++i) ASSERT_EQ(send(packs[i]), int(packs[i].size() + 6));
    ASSERT_TRUE(Wait([&] { return pair->ownerB.Count() >= ZumiTransportWebRTC::kMaxPendingSends; }))
        << pair->ownerB.Count() << " arrived, " << a()->PendingSendCount() << " kept";
    for (size_t i = ZumiTransportWebRTC::kMaxPendingSends; i < packs.size(); ++i)
        ASSERT_EQ(send(packs[i]), int(packs[i].size() + 6));
    ASSERT_TRUE(WaitForCount([&] { return pair->ownerB.Count(); }, packs.size()))
        << pair->ownerB.Count() << " arrived, " << a()->PendingSendCount() << " kept";
    {
        std::lock_guard g(pair->ownerB.lock);
        ASSERT_EQ(pair->ownerB.received.size(), packs.size());
        for (size_t i = 0; i < packs.size(); ++i) {
            ASSERT_EQ(pair->ownerB.received[i], packs[i]) << i;
            ASSERT_EQ(pair->ownerB.formats[i], uint32_t(kZumiDataFormatPack));
        }
    }

    // Up to the channel's largest message, header included, a pack arrives whole; one byte
    // more is refused on the channel and logged, and the packs after it still arrive.
    pair->ownerB.Clear();
    zumi_test::LogCapture log;
    struct Case {
        size_t size;
        bool arrives;
    } cases[] = {{kChannelMaximum - 6, true}, {kChannelMaximum - 5, false}, {16, true}};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        std::string pack(c.size, '\0');
        for (auto& ch : pack) ch = char(random());
        ASSERT_EQ(send(pack), int(c.size + 6)) << "accepted for the queue";
        if (c.arrives) expected.push_back(pack);
    }
    // A pack of the channel's largest size is one message, with no progress to see on the way:
    // under the thread checker on a busy machine it has taken over 20 s.
    ASSERT_TRUE(Wait([&] { return pair->ownerB.Count() >= expected.size(); }, 60s)) << pair->ownerB.Count();
    EXPECT_EQ(pair->ownerB.Received(), expected);
    EXPECT_NE(log.Text().find("ZumiTransportWebRTC: send of " + std::to_string(kChannelMaximum + 1) + " bytes on"),
              std::string::npos);
}

// GStreamer names a streaming thread after the pad whose task it runs ("queue1:src"). Once
// both sides' connections are gone none is left: a streaming thread that ran DTLS and ends
// later, while the process exits, frees its OpenSSL state under OpenSSL's exit handler.
// webrtcbin's own two threads ("webrtcbin0:pc", "webrtcbin0:ice") run no pad's task and go
// when the element is freed, which whoever holds its last reference decides.
TEST_F(TransportLoopbackFixture, NoStreamingThreadOutlivesTheClosedConnections) {
    auto streaming = [] {
        auto endsWith = [](const std::string& s, const std::string& tail) {
            return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
        };
        std::vector<std::string> names;
        for (auto& name : zumi_test::ThreadNames())
            if (name.find(':') != std::string::npos && !endsWith(name, ":pc") && !endsWith(name, ":ice"))
                names.push_back(name);
        return names;
    };
    // Those the connections started: another case of the process may still be ending a
    // camera's streaming thread of its own.
    auto started = [&, before = streaming()] {
        std::vector<std::string> names = streaming();
        for (const std::string& name : before)
            if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) names.erase(it);
        return names;
    };
    b()->SetInitiator(false);
    b()->Connect();
    ASSERT_TRUE(Wait([&] { return b()->GetStatus() == connection_status_enum(1); }));
    a()->Connect();
    ASSERT_TRUE(pair->BothConnected());
    ASSERT_TRUE(pair->CarryBothWays("both ways over DTLS"));
    ASSERT_FALSE(started().empty());
    pair.reset();
    EXPECT_EQ(::testing::PrintToString(started()), "{}");
}

TEST_F(TransportLoopbackFixture, OwnerAnsweringInsideItsReceiveDoesNotDeadlock) {
    b()->SetInitiator(false);
    b()->Connect();
    a()->Connect();
    ASSERT_TRUE(pair->BothConnected());
    pair->ownerB.echo = true;
    ASSERT_TRUE(Pair::Carry(a(), pair->ownerA, "ping"));
    EXPECT_EQ(pair->ownerA.Received().at(0), "ping");
}

// Rows of negotiation orders; each ends with both connected, no mark left, every candidate
// of the current sessions applied and a pack through both ways.
// The Disconnect rows: a disconnects and connects again while b's answer to its first offer
// is on its way (b's descriptions held back), or while a applies it; the stale answer must
// not be applied to the new offer.
TEST_F(TransportLoopbackFixture, EveryOrderEndsConnectedWithNoMarkLeft) {
    enum Row { kAInitiates, kBInitiates, kGlareEqualIds, kDisconnectAfterTheOffer, kDisconnectWhileTheAnswerIsApplied };
    for (Row row : {kAInitiates, kBInitiates, kGlareEqualIds, kDisconnectAfterTheOffer,
                    kDisconnectWhileTheAnswerIsApplied}) {
        SCOPED_TRACE(int(row));
        if (row != kAInitiates) Renew();
        ZumiTransportWebRTC* first = row == kBInitiates ? b() : a();
        ZumiTransportWebRTC* second = row == kBInitiates ? a() : b();
        second->SetInitiator(row == kGlareEqualIds);
        // Shared with the hook, which lives as long as the pair.
        auto reconnected = std::make_shared<std::atomic<bool>>(false);
        if (row == kDisconnectWhileTheAnswerIsApplied) {
            // The offer is set, the answer about to be: a goes and comes back right there.
            pair->reportsA.onEvent = [reconnected, t = a()](const std::string& event) {
                if (event != "setLocalDescriptionOnSuccess" || reconnected->exchange(true)) return;
                t->Disconnect();
                t->Connect();
            };
        }
        if (row == kDisconnectAfterTheOffer) pair->signalB->hold = true;
        second->Connect();
        first->Connect();
        if (row == kDisconnectAfterTheOffer) {
            ASSERT_TRUE(Wait([&] { return pair->signalB->answers == 1; })) << "b answered the first offer";
            a()->Disconnect();
            ASSERT_TRUE(Wait([&] { return !a()->HasPeerConnection(); }));
            a()->Connect();
            ASSERT_TRUE(Wait([&] { return pair->signalB->answers == 2; })) << "b answered the second offer";
            pair->signalB->Release();  // both answers, the stale one first
        }
        if (row == kDisconnectWhileTheAnswerIsApplied) {
            ASSERT_TRUE(Wait([&] { return reconnected->load(); }));
        }
        ASSERT_TRUE(pair->BothConnected()) << a()->GetStatus() << " " << b()->GetStatus();
        ASSERT_TRUE(pair->NoMarks());
        ASSERT_TRUE(pair->CarryBothWays("row"));
        std::string why;
        EXPECT_TRUE(pair->CandidatesApplied(&why)) << why;
        // Offers stop (a loop would keep them coming), and few were needed.
        ASSERT_TRUE(pair->OffersStop());
        EXPECT_LE(pair->signalA->offers + pair->signalB->offers, 6);
    }
}

// One side's peer connection closes under it: its reconnection offers from a new peer
// connection to the other's old one, and the packs must flow again, not merely the status.
TEST_F(TransportLoopbackFixture, ClosedSideReconnectsToTheOthersOldConnectionAndCarriesPacks) {
    for (bool closeInitiator : {true, false}) {
        SCOPED_TRACE(closeInitiator);
        if (!closeInitiator) Renew();
        b()->SetInitiator(false);
        b()->Connect();
        a()->Connect();
        ASSERT_TRUE(pair->BothConnected());
        ASSERT_TRUE(pair->CarryBothWays("before"));
        const std::string closing = closeInitiator ? "a" : "b";
        ZumiTransportWebRTC* closed = closeInitiator ? a() : b();
        const size_t made = pair->stack.MadeCount(closing);
        pair->stack.LastMade(closing)->Close();
        ASSERT_TRUE(Wait([&] { return pair->stack.MadeCount(closing) > made; })) << "no reconnection";
        ASSERT_TRUE(pair->BothConnected(30s)) << a()->GetStatus() << " " << b()->GetStatus();
        ASSERT_TRUE(pair->NoMarks());
        pair->ownerA.Clear();
        pair->ownerB.Clear();
        ASSERT_TRUE(pair->CarryBothWays("after")) << "status 100 but no pack carried";
        EXPECT_EQ(pair->ownerB.Received().at(0), "after");
        EXPECT_EQ(closed->GetStatus(), kConnectionStatusConnected);
    }
}

// Rows that start from a settled connection (a initiated, b waited).
class TransportLoopbackSettledFixture : public TransportLoopbackFixture {
protected:
    void SetUp() override {
        TransportLoopbackFixture::SetUp();
        b()->SetInitiator(false);
        b()->Connect();
        a()->Connect();
        ASSERT_TRUE(pair->BothConnected());
        Settle();
    }
    // Connected, no mark, no offer still coming, packs through both ways.
    void Settle() {
        ASSERT_TRUE(pair->BothConnected()) << a()->GetStatus() << " " << b()->GetStatus();
        ASSERT_TRUE(pair->NoMarks());
        ASSERT_TRUE(pair->OffersStop());
        ASSERT_TRUE(pair->CarryBothWays("settled"));
    }
};

TEST_F(TransportLoopbackSettledFixture, RenegotiationOffersCrossingAfterTheFirstExchangeSettle) {
    pair->signalA->hold = true;
    pair->signalB->hold = true;
    const int offersA = pair->signalA->offers, offersB = pair->signalB->offers;
    a()->OnRenegotiationNeeded();
    b()->OnRenegotiationNeeded();
    ASSERT_TRUE(Wait([&] { return pair->signalA->offers > offersA && pair->signalB->offers > offersB; }));
    pair->signalA->Release();
    pair->signalB->Release();
    Settle();
    // No offer stays pending for good: each side can still renegotiate.
    for (auto* t : {a(), b()}) {
        auto& signal = t == a() ? *pair->signalA : *pair->signalB;
        const int offers = signal.offers;
        t->OnRenegotiationNeeded();
        ASSERT_TRUE(Wait([&] { return signal.offers > offers; }));
        Settle();
    }
}

// Packs handed over while an exchange is under way (its offer held back, then let through)
// all arrive, in order: a renegotiation neither drops nor reorders what the channels carry.
TEST_F(TransportLoopbackSettledFixture, PacksSentAcrossARenegotiationAllArriveInOrder) {
    enum Row { kAOffers, kBOffers, kBothOffer };
    ZumiSendDescriptor reliable;
    reliable.flags = 1;
    reliable.dataFormat = kZumiDataFormatPack;
    int next = 0;
    std::vector<std::string> sent;
    auto sendSome = [&](int n) {
        for (int i = 0; i < n; ++i, ++next) {
            const std::string pack = "pack " + std::to_string(next) + std::string(size_t(next % 7) * 300, 'x');
            ASSERT_EQ(a()->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), reliable),
                      int(pack.size() + 6));
            sent.push_back(pack);
        }
    };
    for (Row row : {kAOffers, kBOffers, kBothOffer}) {
        SCOPED_TRACE(int(row));
        pair->ownerB.Clear();
        sent.clear();
        pair->signalA->hold = true;
        pair->signalB->hold = true;
        const int offersA = pair->signalA->offers, offersB = pair->signalB->offers;
        if (row != kBOffers) a()->OnRenegotiationNeeded();
        if (row != kAOffers) b()->OnRenegotiationNeeded();
        sendSome(int(ZumiTransportWebRTC::kMaxPendingSends));
        ASSERT_TRUE(Wait([&] {
            return (row == kBOffers || pair->signalA->offers > offersA) &&
                   (row == kAOffers || pair->signalB->offers > offersB);
        }));
        sendSome(int(ZumiTransportWebRTC::kMaxPendingSends));
        pair->signalA->Release();
        pair->signalB->Release();
        sendSome(int(ZumiTransportWebRTC::kMaxPendingSends));
        // A pack of the settling before may still come in late (it is sent again while it
        // has not arrived): only this row's packs count.
        auto packs = [&] {
            std::vector<std::string> out;
            for (auto& r : pair->ownerB.Received())
                if (r.rfind("pack ", 0) == 0) out.push_back(r);
            return out;
        };
        ASSERT_TRUE(WaitForCount([&] { return packs().size(); }, sent.size()))
            << packs().size() << " of " << sent.size() << " arrived, " << a()->PendingSendCount() << " kept";
        EXPECT_EQ(packs(), sent);
        Settle();
    }
}

TEST_F(TransportLoopbackSettledFixture, ThreeRenegotiationRequestsWithin500MsMakeOneOffer) {
    const int offers = pair->signalA->offers;
    for (int i = 0; i < 3; ++i) a()->OnRenegotiationNeeded();
    ASSERT_TRUE(Wait([&] { return pair->signalA->offers > offers; }));
    // Once the exchange is over no request is left waiting: the later ones made no offer.
    Settle();
    EXPECT_EQ(pair->signalA->offers, offers + 1);
}

}  // namespace
