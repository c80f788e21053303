// The reliable sender on a virtual tick: what is resent to whom and when, what ends a
// packet's life, and the cap on resends to a silent but reachable peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Media/zumiMediaReliablePacketSender.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoSendFeed.h"
#include "Platform/Clock.h"

namespace {

// Test users by small numbers; 1 is the local user.
UID U(uint64_t n) { return UID("user" + std::to_string(n), "zumi.com"); }

// The network, clock and local user the sender sees. The seams capture this, so each test declares
// its Wire before the sender and it is destroyed after it. Time stands still until a test moves
// now.
struct Wire {
    uint32_t now = 1000;
    std::set<uint64_t> unreachable;
    std::vector<std::pair<uint64_t, uint32_t>> sends;  // (user, tick)
    UID local = U(1);

    ZumiMediaReliablePacketSender::Seams Seams() {
        // The send is logged before the reachability is looked up, so attempts that fail with -1
        // count in sends too.
        return {[this](const UID& u, const std::shared_ptr<PackBuffer>& pack) {
                    EXPECT_EQ(pack->SendClass(), 4);
                    // The log holds the id computed by UID, not the small test number, which is
                    // why SendsTo turns its argument into a UID before comparing.
                    sends.emplace_back(u.id(), now);
                    for (uint64_t n : unreachable)
                        if (U(n).id() == u.id()) return -1;
                    return 0;
                },
                [this] { return now; }, [this] { return local; }};
    }
    int SendsTo(uint64_t user) const {
        int n = 0;
        for (const auto& s : sends) n += s.first == U(user).id();
        return n;
    }
};

// The packet is created with plain new and the tests never delete it; each one hands it straight
// to SendPacket. The number set here is the one that acknowledgements and IsPending refer to.
ZumiMediaReliablePacketSender::Packet* Caps(uint16_t seq) {
    auto* p = new ZumiMediaReliablePacketSender::CameraCapsPacket();
    p->PackSeq = seq;
    p->pack.feedId = 1;
    return p;
}

ZumiUIDSet Users(std::initializer_list<uint64_t> ids) {
    ZumiUIDSet out;
    for (uint64_t id : ids) out.insert(U(id));
    return out;
}

// Steps the virtual tick by the check's period and runs one check.
void Advance(Wire& wire, ZumiMediaReliablePacketSender& sender, uint32_t ms) {
    // The tick moves before the check, so the check sees the time already passed. An ms that is
    // not a multiple of the interval is rounded up to a whole step.
    for (uint32_t t = 0; t < ms; t += ZumiMediaReliablePacketSender::kCheckIntervalMs) {
        wire.now += ZumiMediaReliablePacketSender::kCheckIntervalMs;
        sender.CheckPending();
    }
}

}  // namespace

// A packet keeps a set of users still to answer. Each acknowledgement takes out one user, and the
// packet ends when the set is empty.
TEST(ReliableSender, AcknowledgedByEveryRecipientEndsThePacket) {
    Wire wire;
    ZumiMediaReliablePacketSender sender(wire.Seams(), false);
    sender.SendPacket(Caps(7), Users({2, 3}));
    EXPECT_EQ(wire.sends.size(), 2u);
    ASSERT_TRUE(sender.IsPending(7));
    sender.OnAck(U(2), 7);
    EXPECT_TRUE(sender.IsPending(7)) << "3 has not answered";
    // One half of each pair is right: user 9 answers the pending number 7 but was no recipient,
    // and recipient 3 answers a number that was not sent.
    sender.OnAck(U(9), 7);
    sender.OnAck(U(3), 8);
    EXPECT_TRUE(sender.IsPending(7)) << "a stranger's or another number's acknowledgement changes nothing";
    // 600 ms covers one half-second wait but not two, so user 3 ends up with the first send and
    // one resend.
    Advance(wire, sender, 600);
    EXPECT_EQ(wire.SendsTo(2), 1) << "an acknowledged user is not sent again";
    EXPECT_EQ(wire.SendsTo(3), 2);
    sender.OnAck(U(3), 7);
    EXPECT_EQ(sender.PendingCount(), 0u);
}

TEST(ReliableSender, ResendsEveryHalfSecondAndOnlyToOthersThanTheLocalUser) {
    Wire wire;
    ZumiMediaReliablePacketSender sender(wire.Seams(), false);
    sender.SendPacket(Caps(5), Users({1, 2}));
    EXPECT_EQ(wire.SendsTo(1), 1) << "the local user gets the first send";
    const uint32_t sent = wire.now;
    Advance(wire, sender, 400);
    EXPECT_EQ(wire.SendsTo(2), 1) << "not before 500 ms";
    Advance(wire, sender, 200);
    ASSERT_EQ(wire.SendsTo(2), 2);
    // The last entry in the log is the resend to user 2, so its tick minus the first one's is the
    // real waiting time.
    const uint32_t resent = wire.sends.back().second;
    EXPECT_GE(resent - sent, 500u);
    // Resends happen only inside a periodic check, so one falls on the first check at or after 500
    // ms. The upper bound leaves room for that step.
    EXPECT_LE(resent - sent, 700u);
    EXPECT_EQ(wire.SendsTo(1), 1) << "the local user is never resent to";

    // A packet meant only for the local user is not kept.
    sender.SendPacket(Caps(6), Users({1}));
    // The local user gets his first send but is not waited for, so this packet has nobody left to
    // answer it.
    EXPECT_FALSE(sender.IsPending(6));
}

// Two ways a user stops holding packets without answering: a resend to him that fails, and
// RemoveUser. In both cases the packet ends if he was the last one it waited for.
TEST(ReliableSender, UnreachableOrDeletedUsersNoLongerHoldAPacket) {
    Wire wire;
    ZumiMediaReliablePacketSender sender(wire.Seams(), false);
    wire.unreachable.insert(4);
    sender.SendPacket(Caps(9), Users({4}));
    EXPECT_TRUE(sender.IsPending(9)) << "the first send's result is not looked at";
    Advance(wire, sender, 400);
    EXPECT_TRUE(sender.IsPending(9));
    // The total is now 600 ms, so the first resend is due; it returns -1, and user 4 was the only
    // recipient.
    Advance(wire, sender, 200);
    EXPECT_FALSE(sender.IsPending(9)) << "dropped at its first failed resend";

    sender.SendPacket(Caps(10), Users({5, 6}));
    sender.SendPacket(Caps(11), Users({5}));
    // Reaches every packet waiting for user 5: number 11 had only him and ends, number 10 goes on
    // waiting for user 6.
    sender.RemoveUser(U(5));
    EXPECT_FALSE(sender.IsPending(11));
    EXPECT_TRUE(sender.IsPending(10));
}

TEST(ReliableSender, ASilentReachablePeerIsResentToTwentyTimesAtMost) {
    Wire wire;
    ZumiMediaReliablePacketSender sender(wire.Seams(), false);
    sender.SendPacket(Caps(3), Users({2}));
    // A minute has room for far more resends than the limit, even at 700 ms each, so it is the cap
    // that ends them and not the time running out.
    Advance(wire, sender, 60000);
    // The first send is not counted as a resend, hence the extra one.
    EXPECT_EQ(wire.SendsTo(2), 1 + ZumiMediaReliablePacketSender::kMaxResends);
    EXPECT_FALSE(sender.IsPending(3));
}

TEST(ReliableSender, PacketNumbersSkipZeroAndASameNumberReplaces) {
    // The counter is 32 bits wide but the packet number takes its low 16: 65535 goes to 65536,
    // whose low half is 0, so the next value, 65537, is used and gives 1.
    std::atomic<uint32_t> counter{65535};
    EXPECT_EQ(ZumiMediaReliablePacketSender::NextPackSeq(counter), 1) << "65536 gives 0 and is skipped";
    // The same wrap a round later: 131072 is twice 65536 and again gives 0, so the skip has to
    // look at the 16-bit result and not at the counter.
    counter = 131071;
    EXPECT_EQ(ZumiMediaReliablePacketSender::NextPackSeq(counter), 1);

    Wire wire;
    ZumiMediaReliablePacketSender sender(wire.Seams(), false);
    sender.SendPacket(Caps(4), Users({2}));
    // The recipients differ on purpose: if user 2 were still waited for under number 4, the answer
    // from user 3 alone could not end it.
    sender.SendPacket(Caps(4), Users({3}));
    EXPECT_EQ(sender.PendingCount(), 1u);
    sender.OnAck(U(3), 4);
    EXPECT_FALSE(sender.IsPending(4)) << "the newer packet under the number replaced the older";
}

// Here the sender runs its own check against the real clock, so sends may arrive on another
// thread. The mutex guards the list of packs, and the count is atomic so the waiting loop can read
// it without the lock.
TEST(ReliableSender, TheCapsPacketCarriesItsNumberAndThePeriodicCheckRunsOnItsQueue) {
    std::mutex lock;
    std::vector<std::shared_ptr<PackBuffer>> sent;
    std::atomic<int> sends{0};
    ZumiMediaReliablePacketSender::Seams seams{[&](const UID&, const std::shared_ptr<PackBuffer>& pack) {
                                                   std::lock_guard g(lock);
                                                   sent.push_back(pack);
                                                   ++sends;
                                                   return 0;
                                               },
                                               [] { return zplat::MonotonicMs32(); }, [] { return U(1); }};
    {
        // The inner block destroys the sender before the packs are examined; its seams refer to
        // local variables of this test.
        ZumiMediaReliablePacketSender sender(seams, true);
        sender.SendPacket(Caps(0x1234), Users({2}));
        // The thirty seconds are just a limit for slow machines; the loop ends as soon as the
        // second send is seen.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sends < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(sends.load(), 2) << "resent by the sender's own check";
    }
    std::lock_guard g(lock);
    ASSERT_FALSE(sent.empty());
    const auto bytes = *sent.front()->ToBytes();
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], 1) << "feed id";
    // The low byte comes first: 0x1234 is written as 0x34, then 0x12. Two different bytes were
    // chosen so that a swapped order would show.
    EXPECT_EQ(bytes[5], 0x34);
    EXPECT_EQ(bytes[6], 0x12) << "the sequence field holds the packet number";
}

// A media user deleted while a capability pack waits for his answer: the pack no longer
// waits for him, while the other recipient's answer still ends it (control). A user deleted
// who has no media user (his went already, or he never had one) is forgotten as well.
TEST(ReliableSender, AMediaUserDeletedNoLongerHoldsTheCapabilitiesPackBack) {
    Wire wire;
    auto sender = std::make_shared<ZumiMediaReliablePacketSender>(wire.Seams(), false);
    // The route reaches this sender from the feed's static functions. Its post function runs the
    // task at once, so the effect of a deletion is visible as soon as DeleteUser returns.
    ZumiCameraSendFeed::SetCapabilitiesRoute({sender, std::make_shared<std::atomic<uint32_t>>(0),
                                             [](std::function<void()> task) { task(); }});
    ZumiMediaConnectionManager::StartService();
    ZumiMediaConnectionManager::Instance()->GetOrCreateUser(U(2));
    ZumiMediaConnectionManager::Instance()->GetOrCreateUser(U(3));
    // User 4 is a recipient without a media user, since only 2 and 3 were created above.
    sender->SendPacket(Caps(9), Users({2, 3, 4}));
    ZumiMediaConnectionManager::Instance()->DeleteUser(U(2));
    ZumiMediaConnectionManager::Instance()->DeleteUser(U(4));
    EXPECT_FALSE(ZumiMediaConnectionManager::Instance()->FindUser(U(4))) << "no media user is made for him";
    EXPECT_TRUE(sender->IsPending(9)) << "user 3 has not answered yet";
    // The last answer needed: the packet can end here only if both deletions took their users off
    // its list.
    ZumiCameraSendFeed::CapabilitiesAcknowledged(U(3), 9);
    EXPECT_FALSE(sender->IsPending(9)) << "a deleted user still held the pack back";
    ZumiMediaConnectionManager::Instance()->StopService();
    // The route is static and its sender points into the local wire, so it is cleared before the
    // test returns.
    ZumiCameraSendFeed::SetCapabilitiesRoute({});
}

// Who is told a camera's capabilities how: clients that take media messages (flag 0x800) get
// one message, the others the pack; in a conference the first read the room presence instead,
// and only the pack goes (to the others). A client that is not ours gets neither.
TEST(ReliableSender, CapabilitiesGoAsAMediaMessageToItsReadersAndAsPacksToTheOthers) {
    struct Row {
        const char* name;
        bool inConference;
        std::vector<uint64_t> messaged;  // users of the one media message
        std::vector<uint64_t> packed;    // users the pack went to
    };
    const Row rows[] = {
        {"outside a conference", false, {2}, {3}},
        {"in a conference", true, {}, {3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Wire wire;
        auto sender = std::make_shared<ZumiMediaReliablePacketSender>(wire.Seams(), false);
        std::vector<std::vector<uint64_t>> messages;
        std::vector<std::pair<uint8_t, uint32_t>> contents;
        ZumiCameraSendFeed::CapabilitiesRoute route;
        route.sender = sender;
        route.counter = std::make_shared<std::atomic<uint32_t>>(0);
        route.post = [](std::function<void()> task) { task(); };
        // Only user 2 has the flag for media messages, so user 3 must be reached by the pack.
        route.equipmentFlags = [](const UID& uid) { return uid.id() == U(2).id() ? 0x800u : 0u; };
        route.inConference = [&] { return row.inConference; };
        // Turns the ids back into the small test numbers, so that the rows can be written with
        // those.
        route.sendMessage = [&](uint8_t feed, uint32_t caps, const std::vector<UID>& users) {
            std::vector<uint64_t> ids;
            for (const UID& u : users)
                for (uint64_t n : {2, 3, 4})
                    if (u.id() == U(n).id()) ids.push_back(n);
            messages.push_back(ids);
            contents.emplace_back(feed, caps);
        };
        ZumiCameraSendFeed::SetCapabilitiesRoute(route);
        {
            // The feed lives in a block of its own and is gone before the route is cleared and the
            // results are read.
            ZumiCameraSendFeed feed(1);
            for (uint64_t n : {2, 3}) feed.SendVideoCapabilities(U(n));
            feed.SendVideoCapabilities(UID("browser", "zumi.com", "web-but-not-ours"));
        }
        ZumiCameraSendFeed::SetCapabilitiesRoute({});
        std::vector<uint64_t> messaged;
        // The recipients of all messages are joined into one list, so a user messaged twice would
        // appear twice and fail the comparison.
        for (const auto& m : messages) messaged.insert(messaged.end(), m.begin(), m.end());
        EXPECT_EQ(messaged, row.messaged);
        for (const auto& [feed, caps] : contents) EXPECT_EQ(feed, 1) << "the feed's id";
        std::vector<uint64_t> packed;
        for (uint64_t n : {2, 3, 4})
            if (wire.SendsTo(n)) packed.push_back(n);
        EXPECT_EQ(packed, row.packed);
        // The tick does not move in this test, so no resends add to the count. One extra entry
        // would mean a second send to someone or a send to the browser client, whom the loop above
        // does not look for.
        EXPECT_EQ(wire.sends.size(), packed.size()) << "the client that is not ours got no pack";
    }
}
