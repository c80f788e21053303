// The peer must show the DTLS certificate its description announced: two transports on
// loopback whose signalling changes the fingerprints never connect and carry nothing, and
// the transport outlives no callback of its peer connection.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "TransportPair.h"

namespace {

using namespace transportpair;
using SdpType = ZumiTransportWebrtcNegotiationHandlerInterface::SDP_TYPE;

// Every digest with its first digit changed: the fingerprint lines, and the offer an answer
// names (changed back to the one its offerer sent, which is told apart otherwise).
std::string IdentityFlipFingerprints(SdpType, const std::string& sdp) {
    std::string out = sdp;
    const std::string key = "sha-256 ";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        char& digit = out[at + key.size()];
        const int value = std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0' : std::toupper(digit) - 'A' + 10;
        digit = "0123456789ABCDEF"[value ^ 1];
    }
    return out;
}

// The answer without its fingerprint lines.
std::string IdentityStripAnswerFingerprints(SdpType type, const std::string& sdp) {
    if (type != ZumiTransportWebrtcNegotiationHandlerInterface::kAnswer) return sdp;
    std::string out;
    size_t start = 0;
    while (start < sdp.size()) {
        size_t end = sdp.find('\n', start);
        end = end == std::string::npos ? sdp.size() : end + 1;
        if (sdp.compare(start, 14, "a=fingerprint:") != 0) out += sdp.substr(start, end - start);
        start = end;
    }
    return out;
}

class IdentityStatusProbe : public ZumiConnectionObserverInterface {
public:
    void OnTransportConnectionStatusChange(ZumiTransportInterface*, connection_status_enum s) override {
        if (s == kConnectionStatusConnected) connected = true;
    }
    std::atomic<bool> connected{false};
};

TEST(TransportIdentity, APeerWhoseCertificateIsNotItsFingerprintNeverConnects) {
    struct Case {
        const char* name;
        std::function<std::string(SdpType, const std::string&)> rewrite;
        bool connects;
        bool checkFails;  // the certificate check fails (on both sides when both get that far)
    } cases[] = {
        {"every fingerprint changed", IdentityFlipFingerprints, false, true},
        {"answer without fingerprint", IdentityStripAnswerFingerprints, false, false},
        {"descriptions as sent", nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        auto probeA = std::make_shared<IdentityStatusProbe>(), probeB = std::make_shared<IdentityStatusProbe>();
        pair.a->AddObserver(probeA);
        pair.b->AddObserver(probeB);
        pair.signalA->rewriteAll = c.rewrite;
        pair.signalB->rewriteAll = c.rewrite;
        pair.b->SetInitiator(false);
        pair.b->Connect();
        pair.a->Connect();
        if (c.connects) {
            ASSERT_TRUE(pair.BothConnected());
            EXPECT_TRUE(pair.CarryBothWays("verified"));
            continue;
        }
        // Reliable packs sent at once wait for an open channel, which a refused peer never gets.
        ZumiSendDescriptor reliable;
        reliable.flags = 1;
        reliable.dataFormat = kZumiDataFormatPack;
        const std::string pack = "must not pass";
        ASSERT_TRUE(Wait([&] {
            return pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), reliable) > 0;
        }));
        ASSERT_TRUE(Wait([&] {
            return pair.b->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), reliable) > 0;
        }));
        if (c.checkFails) {
            // The first side to refuse stops its end, which may leave the other's handshake
            // unfinished: that one then never gets as far as connected.
            ASSERT_TRUE(Wait([&] { return pair.signalA->iceFailures > 0 || pair.signalB->iceFailures > 0; }))
                << pair.signalA->iceFailures << " " << pair.signalB->iceFailures;
        } else {
            ASSERT_TRUE(Wait([&] { return pair.reportsA.Count("setRemoteDescriptionOnFailure") > 0; }));
        }
        EXPECT_EQ(pair.ownerA.Count(), 0u);
        EXPECT_EQ(pair.ownerB.Count(), 0u);
        EXPECT_FALSE(probeA->connected);
        EXPECT_FALSE(probeB->connected);
        pair.a->RemoveObserver(probeA);
        pair.b->RemoveObserver(probeB);
    }
}

// Released while its peer's packs still arrive, without Disconnect: the callbacks under way
// on the signaling thread must not reach the transport once its last reference went. The
// answering side holds no timer once the exchanges are over, so its last reference goes
// while the packs flow.
TEST(TransportIdentity, ReleasedWithoutDisconnectWhilePacksArrive) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Pair pair;
        pair.b->SetInitiator(false);
        pair.b->Connect();
        pair.a->Connect();
        ASSERT_TRUE(pair.BothConnected());
        ASSERT_TRUE(Pair::Carry(pair.a, pair.ownerB, "first"));
        ASSERT_TRUE(pair.OffersStop());
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            ZumiSendDescriptor d;
            d.sendClass = 2;
            d.dataFormat = kZumiDataFormatPack;
            const std::string pack(200, 'x');
            while (!stop) pair.a->Send(reinterpret_cast<const uint8_t*>(pack.data()), int(pack.size()), d);
        });
        const size_t before = pair.ownerB.Count();
        ASSERT_TRUE(Wait([&] { return pair.ownerB.Count() > before + 50; }));
        auto pcB = pair.stack.LastMade("b");
        pair.signalA->other = nullptr;
        pair.b->SetOwner(nullptr);
        pair.b->SetNegotiationHandler(nullptr);
        pair.b->Release();  // the test's reference; queued steps hold theirs
        pair.b = nullptr;
        // The packs go on until the transport is gone (it closes its peer connection then).
        EXPECT_TRUE(Wait([&] { return pcB->signaling_state() == zrtc::PeerConnectionInterface::kClosed; }));
        stop = true;
        flood.join();
    }
}

}  // namespace
