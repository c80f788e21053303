// Two WebRTC transports, each in a process of its own (tests/helpers/transport_peer) with
// its own signed-in user id, as the politeness rule needs; their descriptions and candidates
// go over a socket pair. The processes share this suite's network namespace (only lo up).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "MessageScale.h"
#include "TransportPeerProcess.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct PeerStatus {
    int status = 0;
    int mark = 0;
    int offers = 0;
    int answers = 0;
    size_t received = 0;
    uint64_t hash = 0;
    int unframed = 0;
    size_t lastSession = 0;
    int applied = 0;
    int refused = 0;
    int made = 0;
    int completions = 0;
    size_t held = 0;  // descriptions kept back by "hold"
    int idle = 0;     // no exchange under way or waiting
};

class PeerProcess : public zumi_test::TransportPeerProcess {
public:
    using TransportPeerProcess::TransportPeerProcess;
    PeerStatus Status() {
        PeerStatus s;
        std::istringstream in(Command("status"));
        std::string word;
        while (in >> word) {
            if (word == "status") in >> s.status;
            else if (word == "mark") in >> s.mark;
            else if (word == "offers") in >> s.offers;
            else if (word == "answers") in >> s.answers;
            else if (word == "received") in >> s.received;
            else if (word == "hash") in >> s.hash;
            else if (word == "unframed") in >> s.unframed;
            else if (word == "lastsession") in >> s.lastSession;
            else if (word == "applied") in >> s.applied;
            else if (word == "refused") in >> s.refused;
            else if (word == "made") in >> s.made;
            else if (word == "completions") in >> s.completions;
            else if (word == "held") in >> s.held;
            else if (word == "idle") in >> s.idle;
        }
        return s;
    }
};

bool ProcessWait(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    return zumi_test::WaitUntil(done, limit, std::chrono::milliseconds(20));
}

std::string Describe(PeerProcess& p) {
    const auto s = p.Status();
    return "status " + std::to_string(s.status) + " offers " + std::to_string(s.offers) + " answers " +
           std::to_string(s.answers) + " completions " + std::to_string(s.completions) + " made " +
           std::to_string(s.made);
}

class TransportProcessFixture : public ::testing::Test {
protected:
    void Start(uint64_t idA, uint64_t idB) {
        a.reset();
        b.reset();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = std::make_unique<PeerProcess>(idA, idB, fds[0]);
        b = std::make_unique<PeerProcess>(idB, idA, fds[1]);
        close(fds[0]);
        close(fds[1]);
        ASSERT_TRUE(a->Started() && b->Started()) << ZUMI_TRANSPORT_PEER;
    }
    void TearDown() override {
        a.reset();
        b.reset();
    }
    bool BothConnected(std::chrono::seconds limit = 60s) {
        return ProcessWait([&] { return a->Status().status == 100 && b->Status().status == 100; }, limit);
    }
    // Neither side has an exchange under way or waiting. a is read on both sides of b, with
    // the same counts: an exchange that ran between the two reads would have changed them.
    bool BothIdle() {
        return ProcessWait([&] {
            const auto first = a->Status(), sb = b->Status(), last = a->Status();
            return first.idle && sb.idle && last.idle && first.offers == last.offers &&
                   first.answers == last.answers && first.completions == last.completions;
        });
    }
    // Connected with no mark left and every candidate of the other's current session applied.
    void ExpectSettled() {
        ASSERT_TRUE(BothConnected()) << a->Status().status << " " << b->Status().status;
        ASSERT_TRUE(ProcessWait([&] { return a->Status().mark == 0 && b->Status().mark == 0; }));
        EXPECT_TRUE(ProcessWait([&] {
            const auto sa = a->Status(), sb = b->Status();
            return sb.applied >= int(sa.lastSession) && sa.applied >= int(sb.lastSession);
        }, 5s));
        EXPECT_EQ(a->Status().refused + b->Status().refused, 0);
    }
    // count packs each way, byte-exact and in order (the receiver hashes what arrives). The
    // first ones go out at once, before the channels may be open, and wait in the list of 20;
    // the rest follow once those arrived, in one order with them.
    void ExpectPacksBothWays(int count, size_t maxSize) {
        const int first = std::min(count, 10);
        const auto beforeA = a->Status().received, beforeB = b->Status().received;
        auto send = [maxSize](PeerProcess& p, int n, int seed) {
            std::istringstream in(p.Command("send " + std::to_string(n) + " " + std::to_string(seed) + " " +
                                            std::to_string(maxSize)));
            std::string ok;
            int accepted = -1;
            uint64_t hash = 0;
            in >> ok >> accepted >> hash;
            EXPECT_EQ(accepted, n) << "no data channel";
            return hash;
        };
        send(*a, first, 11);
        send(*b, first, 12);
        ASSERT_TRUE(ProcessWait([&] {
            return b->Status().received >= beforeB + first && a->Status().received >= beforeA + first;
        })) << "the kept packs did not arrive: " << a->Status().received << " " << b->Status().received;
        const uint64_t sentA = send(*a, count - first, 13);
        const uint64_t sentB = send(*b, count - first, 14);
        ASSERT_TRUE(ProcessWait([&] {
            return b->Status().received >= beforeB + count && a->Status().received >= beforeA + count;
        }, 150s)) << a->Status().received << " " << b->Status().received;
        const auto sa = a->Status(), sb = b->Status();
        EXPECT_EQ(sb.received, beforeB + count);
        EXPECT_EQ(sa.received, beforeA + count);
        EXPECT_EQ(sb.hash, sentA);
        EXPECT_EQ(sa.hash, sentB);
        EXPECT_EQ(sa.unframed + sb.unframed, 0);
    }

    std::unique_ptr<PeerProcess> a, b;
};

// Both sides offer at once (each offer held until both exist, so they cross): the larger
// id keeps its offer and the smaller answers, then offers again once connected. Equal ids
// fall back to the session ids: one side answers, and offers stay few.
TEST_F(TransportProcessFixture, CrossingOffersSettleByIdThenSessionId) {
    struct Row {
        uint64_t idA, idB;
    };
    for (Row row : {Row{5, 9}, Row{9, 5}, Row{7, 7}}) {
        SCOPED_TRACE(std::to_string(row.idA) + "/" + std::to_string(row.idB));
        Start(row.idA, row.idB);
        for (auto* p : {a.get(), b.get()}) {
            ASSERT_EQ(p->Command("hold"), "ok");
            ASSERT_EQ(p->Command("connect"), "ok");
        }
        // An offer is counted before it reaches the held list: wait for it there.
        ASSERT_TRUE(ProcessWait([&] {
            const auto sa = a->Status(), sb = b->Status();
            return sa.offers == 1 && sb.offers == 1 && sa.held == 1 && sb.held == 1;
        }));
        ASSERT_EQ(a->Command("release"), "ok 1");
        ASSERT_EQ(b->Command("release"), "ok 1");
        ExpectSettled();
        if (row.idA != row.idB) {
            PeerProcess* larger = row.idA > row.idB ? a.get() : b.get();
            PeerProcess* smaller = row.idA > row.idB ? b.get() : a.get();
            // The smaller id answered the larger's offer; its own, dropped, is made again
            // after the first exchange and answered by the larger.
            ASSERT_TRUE(ProcessWait([&] { return smaller->Status().offers >= 2 && larger->Status().answers >= 1; }))
                << Describe(*smaller) << " / " << Describe(*larger);
            ExpectSettled();
            EXPECT_GE(smaller->Status().answers, 1);
            EXPECT_LE(smaller->Status().offers + larger->Status().offers, 6) << Describe(*smaller) << " / " << Describe(*larger);
        } else {
            const auto sa = a->Status(), sb = b->Status();
            EXPECT_GE(sa.answers + sb.answers, 1);
            EXPECT_LE(sa.offers + sb.offers, 6);
        }
        ExpectPacksBothWays(50, 2048);
    }
}

// One waits, the other initiates; 1,000 packs each way arrive byte-exact and in order.
TEST_F(TransportProcessFixture, WaiterAndInitiatorCarryPacksByteExactBothWays) {
    Start(5, 9);
    ASSERT_EQ(b->Command("initiator 0"), "ok");
    ASSERT_EQ(b->Command("connect"), "ok");
    ASSERT_TRUE(ProcessWait([&] { return b->Status().status == 1; }));
    ASSERT_EQ(a->Command("connect"), "ok");
    ExpectSettled();
    ExpectPacksBothWays(1000 / peerscale::kMessageScale, 16 * 1024 / peerscale::kMessageScale);
}

// One side's peer connection closes: its new offer meets the other's old peer connection,
// and the packs flow again after the reconnection, not merely the status.
TEST_F(TransportProcessFixture, ReconnectionAfterOneSideClosesCarriesPacks) {
    for (bool closeA : {true, false}) {
        SCOPED_TRACE(closeA);
        Start(5, 9);
        ASSERT_EQ(b->Command("initiator 0"), "ok");
        ASSERT_EQ(b->Command("connect"), "ok");
        ASSERT_EQ(a->Command("connect"), "ok");
        ExpectSettled();
        ExpectPacksBothWays(10, 1024);
        PeerProcess* closing = closeA ? a.get() : b.get();
        const int made = closing->Status().made;
        ASSERT_EQ(closing->Command("close"), "ok");
        ASSERT_TRUE(ProcessWait([&] { return closing->Status().made > made; })) << "no reconnection";
        ExpectSettled();
        ExpectPacksBothWays(10, 1024);
    }
}

// After a first exchange both sides renegotiate at once and their offers cross; the ids
// (equal: the session ids) settle them as in the first exchange.
TEST_F(TransportProcessFixture, RenegotiationOffersCrossingAfterTheFirstExchangeSettle) {
    for (uint64_t idB : {9, 7}) {
        SCOPED_TRACE(idB);
        Start(7, idB);
        ASSERT_EQ(b->Command("initiator 0"), "ok");
        ASSERT_EQ(b->Command("connect"), "ok");
        ASSERT_EQ(a->Command("connect"), "ok");
        ExpectSettled();
        ExpectPacksBothWays(5, 512);
        // The follow-up offers of the first exchange are over before the crossing.
        ASSERT_TRUE(BothIdle()) << Describe(*a) << " / " << Describe(*b);
        const int offersA = a->Status().offers, offersB = b->Status().offers;
        for (auto* p : {a.get(), b.get()}) {
            ASSERT_EQ(p->Command("hold"), "ok");
            ASSERT_EQ(p->Command("renegotiate 1"), "ok");
        }
        ASSERT_TRUE(ProcessWait([&] { return a->Status().offers > offersA && b->Status().offers > offersB; }))
            << Describe(*a) << " / " << Describe(*b);
        a->Command("release");
        b->Command("release");
        ExpectSettled();
        ExpectPacksBothWays(5, 512);
        // No offer stays pending for good: each side can still renegotiate.
        for (auto* p : {a.get(), b.get()}) {
            const int offers = p->Status().offers;
            ASSERT_EQ(p->Command("renegotiate 1"), "ok");
            ASSERT_TRUE(ProcessWait([&] { return p->Status().offers > offers; })) << Describe(*p);
            ExpectSettled();
        }
    }
}

}  // namespace
