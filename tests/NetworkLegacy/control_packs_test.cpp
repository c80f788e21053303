// The network control packs' bytes, and the statistics records: what a report carries, to whom
// it goes, and how a received one merges.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiLegacyDelivery.h"
#include "Network/ZumiNetStats.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiPackNet.h"
#include "Network/ZumiTransport.h"
#include "Network/codec_test_util.h"
#include "Network/net_test_fakes.h"

namespace {

using codec_test::Fixture;
using net_test::WaitFor;

// Runs a pack through the same WriteTo path a sender uses and copies the finished bytes out of the
// fresh buffer. The result holds the pack's own fields followed by its trailer, so expected byte
// lists in these tests end with the trailer too.
std::vector<uint8_t> FlattenedPack(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return *buffer->ToBytes();
}

// The counterpart of FlattenedPack: turns flat bytes into a message that ReadFrom can parse. The
// caller owns the message. Where it is used as a temporary it is destroyed at the end of that
// statement, so anything needed later has to be kept in a variable.
std::unique_ptr<ZumiMessage> ReceivedAsPack(const std::vector<uint8_t>& bytes) {
    return ZumiMessage::FromPackBytes(nullptr, 0, bytes.data(), bytes.size());
}

TEST(ControlPacks, BytesOfTheSmallPacks) {
    ZumiNetStatus status(0x0B);
    EXPECT_EQ(FlattenedPack(status), Fixture("packs/control_status_0b.bin"));
    ZumiNetStatus acknowledged(0x0B);
    // Acknowledging moves the status pack to channel 255 while its opcode stays the same. Both
    // halves are checked: here on the object, and at the end of the test on the fixture's bytes.
    acknowledged.SetAck(true);
    EXPECT_EQ(FlattenedPack(acknowledged), Fixture("packs/control_status_acknowledged.bin"));
    EXPECT_EQ(acknowledged.Channel(), 255);

    ZumiNetRequestTalk talk;
    EXPECT_EQ(FlattenedPack(talk), Fixture("packs/control_talk_empty_name.bin"));
    ZumiNetRequestTalk back;
    // The target starts with a name of its own, so the read has to clear it. An empty name in the
    // bytes must leave a null pointer and length 0, not the old "x".
    back.name = reinterpret_cast<const uint8_t*>("x");
    back.length = 1;
    ASSERT_TRUE(ZumiPackData::ReadFrom(back, *ReceivedAsPack(Fixture("packs/control_talk_empty_name.bin"))));
    EXPECT_EQ(back.name, nullptr);
    EXPECT_EQ(back.length, 0);

    ZumiNetNotify notify;
    // The fixture ends before the pack is complete, so ReadFrom reports failure. The fields read
    // before the bytes ran out keep their values, which is why the sequence is already 5.
    EXPECT_FALSE(ZumiPackData::ReadFrom(notify, *ReceivedAsPack(Fixture("packs/control_notify_short.bin"))));
    EXPECT_EQ(notify.sequence, 5);

    const auto command = ReceivedAsPack(Fixture("packs/control_status_acknowledged.bin"))->GetCommandAndOpcode();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->first, 255);
    EXPECT_EQ(command->second, ZUMINET_OP_STATUS);
}

TEST(ControlPacks, EveryPackReadsBackWhatWasWritten) {
    const std::string name = "peer-name";
    // A positive and a negative count: -4 comes back as -4 only if the field stays signed on the
    // way out and on the way in.
    ZumiNetKeepAlive keepAlive(123, -4);
    ZumiNetKeepAlive keepAliveBack;
    ASSERT_TRUE(ZumiPackData::ReadFrom(keepAliveBack, *ReceivedAsPack(FlattenedPack(keepAlive))));
    EXPECT_EQ(keepAliveBack.bytesSent, 123);
    EXPECT_EQ(keepAliveBack.bytesReceived, -4);

    // All eight bytes of the time differ, so a value cut to 32 bits or with bytes lost between
    // writing and reading would not compare equal.
    ZumiNetConfirmClose close(0x1122334455667788ull);
    ZumiNetConfirmClose closeBack;
    auto closeMessage = ReceivedAsPack(FlattenedPack(close));
    ASSERT_TRUE(ZumiPackData::ReadFrom(closeBack, *closeMessage));
    EXPECT_EQ(closeBack.time, close.time);
    EXPECT_EQ(closeMessage->GetCommandAndOpcode()->second, ZUMINET_OP_CONFIRM_CLOSE);

    ZumiNetVerifySSKey key;
    key.value = 9;
    key.SetName(name);
    ZumiNetVerifySSKey keyBack;
    // The message stays in a variable because the name is looked at after ReadFrom has returned; a
    // temporary would already be gone by then.
    auto keyMessage = ReceivedAsPack(FlattenedPack(key));
    ASSERT_TRUE(ZumiPackData::ReadFrom(keyBack, *keyMessage));
    EXPECT_EQ(keyBack.value, 9u);
    EXPECT_EQ(keyBack.NameText(), name);

    ZumiNetPeerStats stats;
    internal::PeerStatsSet(stats.entries, 0, 55);
    internal::PeerStatsSet(stats.entries, 3, 200);
    internal::PeerStatsSet(stats.entries, 7, kZumiTransportWebRTC);
    const auto bytes = FlattenedPack(stats);
    // Count 3, then each unit's number followed by its value. Unit 0 is one byte (55), unit 3 is
    // two bytes with the low one first (200, 0), unit 7 is one byte (12, the WebRTC kind). The
    // last three bytes are the trailer, the same as for the empty record below.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{3, 0, 55, 3, 200, 0, 7, 12, 0x7F, 0x02, 0x01}));
    ZumiNetPeerStats statsBack;
    ASSERT_TRUE(ZumiPackData::ReadFrom(statsBack, *ReceivedAsPack(bytes)));
    EXPECT_EQ(statsBack.entries, stats.entries);

    // A record without entries is still a valid pack: a count of 0 and the trailer.
    ZumiNetPeerStats empty;
    EXPECT_EQ(FlattenedPack(empty), (std::vector<uint8_t>{0, 0x7F, 0x02, 0x01}));
}

TEST(ControlPacks, StatisticsRecordStopsAtAUnitItDoesNotKnow) {
    // Unit 0 = 5, then unit 14 (unknown: its width is not known either), then unit 3.
    const std::vector<uint8_t> bytes{3, 0, 5, 14, 1, 2, 3, 200, 0, 0x7F, 0x02, 0x01};
    ZumiNetPeerStats stats;
    // The result of ReadFrom is not checked here. What matters is that unit 0, read before the
    // stop, is kept, and that unit 3 is not stored, since nothing says where it begins.
    ZumiPackData::ReadFrom(stats, *ReceivedAsPack(bytes));
    EXPECT_EQ(stats.entries, (ZumiPeerStatsRecord{{0, 5}}));
}

TEST(ControlPacks, LegacySeedsCutAndReassemble) {
    const auto reordered = Fixture("packs/legacy_chunks_reordered.bin");
    ZumiLegacyDelivery delivery;
    std::vector<std::unique_ptr<ZumiMessage>> complete;
    size_t offset = 0;
    // The fixture holds several chunks back to back. Cut measures the one at the offset, and the
    // offset then moves by that length until the block is used up. A bad cut ends the test at
    // once, so no chunk is built from a wrong length.
    while (offset < reordered.size()) {
        size_t length = 0;
        ASSERT_EQ(ZumiLegacyDelivery::Cut(reordered.data() + offset, reordered.size() - offset, length),
                  ZumiLegacyDelivery::CutResult::kOk);
        auto chunk = ZumiMessage::FromBytes(reordered.data() + offset, length);
        offset += length;
        // AcceptReliable hands back a message on the call that completes it and null before that.
        // The chunks come out of order, so completion does not depend on the last-numbered chunk
        // arriving last.
        if (auto done = delivery.AcceptReliable(std::move(chunk), true, 1)) complete.push_back(std::move(done));
    }
    ASSERT_EQ(complete.size(), 1u);
    const auto command = complete[0]->GetCommandAndOpcode();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->first, 22);
    EXPECT_EQ(command->second, 7);
    std::vector<uint8_t> payload;
    // The payload is joined in chain order, not arrival order. The first 40 bytes count up from 0,
    // so a chunk chained in the wrong place breaks the comparison; the three bytes after them are
    // not compared.
    for (size_t i = 0; i < complete[0]->ChainLength(); ++i) {
        auto span = complete[0]->ChunkPayloadSpan(i);
        payload.insert(payload.end(), span->begin(), span->end());
    }
    ASSERT_EQ(payload.size(), 43u);
    for (uint8_t i = 0; i < 40; ++i) EXPECT_EQ(payload[i], i);

    // A single chunk without framing: Cut must take the whole block as one chunk, and the message
    // must parse as a complete status pack without going through reassembly.
    const auto unframed = Fixture("packs/legacy_chunk_unframed_status.bin");
    size_t length = 0;
    ASSERT_EQ(ZumiLegacyDelivery::Cut(unframed.data(), unframed.size(), length), ZumiLegacyDelivery::CutResult::kOk);
    EXPECT_EQ(length, unframed.size());
    auto message = ZumiMessage::FromBytes(unframed.data(), length);
    ZumiNetStatus status;
    ASSERT_TRUE(ZumiPackData::ReadFrom(status, *message));
    EXPECT_EQ(status.status, 0x0B);
}

// A transport that is up at once and keeps what it is given.
class CaptureTransport : public ZumiTransport {
public:
    // The status is set before the owner is told, so an owner that reads it inside the callback
    // finds the transport connected. The report runs on the caller's thread.
    void Connect() override {
        SetStatus(kConnectionStatusConnected);
        auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
        if (owner) owner->TransportConnectionStatusChange(this, kConnectionStatusConnected);
    }
    void Disconnect() override { SetStatus(kConnectionStatusDisconnected); }
    // Bytes and send class are stored under one lock, so the two lists stay in step: classes[i]
    // belongs to sent[i]. Returning the full length tells the connection that the send succeeded.
    int Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(data, data + length);
        classes.push_back(descriptor.sendClass);
        return length;
    }
    std::string GetDescription() override { return "Capture"; }
    int GetKind() override { return kZumiTransportWebRTC; }
    int GetPriority() override { return 6; }
    int GetBytesSent() override { return 0; }
    int GetBytesReceived() override { return 0; }
    int GetSendRate() override { return sendRate.load(); }
    int GetReceiveRate() override { return 0; }
    std::optional<std::pair<double, double>> GetBandwidthAverages() override {
        std::lock_guard lock(mutex);
        return averages;
    }
    // Feeds bytes to the owner as if they had arrived on this transport. It needs an owner, so
    // call it after AddTransport.
    void Inject(const std::vector<uint8_t>& bytes) {
        auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
        owner->OnReceiveData(this, bytes.data(), int(bytes.size()), kZumiDataFormatPack);
    }
    // Returns a copy, so a test can walk the list without the lock while the network goes on
    // sending.
    std::vector<std::vector<uint8_t>> Sent() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> classes;
    std::atomic<int> sendRate{0};  // the network's rate timer reads it too
    std::optional<std::pair<double, double>> averages;
};

class StatsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        peerCtx = std::make_shared<ZumiConnectionContextImpl>(900, "peer@x/r");
        peer = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindOrCreateConnection(peerCtx));
        capture = new CaptureTransport;
        // Set before the connection can use the transport, so the first rate tick already sees
        // 25600 bytes/s, which is 200 in the unit the report uses.
        capture->sendRate = 25600;
        peer->AddTransport(capture);
        // Drops the reference from new. From here on the connection keeps the transport alive and
        // capture is a borrowed pointer.
        capture->Release();
        peer->Connect();
        ASSERT_TRUE(WaitFor([&] { return peer->IsConnected(); }));
        // The callback captures this and may run on another thread, so it locks before touching
        // the list.
        network.Stats().AddObserver("test", [this](ZumiNetUID uid, const ZumiNetStats::ZumiPeerStats& record) {
            std::lock_guard lock(mutex);
            notified.emplace_back(uid, record);
        });
    }
    // The observer goes first, because notified and mutex are destroyed before network and a late
    // call would reach dead members. The own UID is shared by all tests in the process, so it is
    // put back to 0.
    void TearDown() override {
        network.Stats().RemoveObserver("test");
        ZumiNetSetOwnUID(0);
    }
    size_t NotifiedFor(ZumiNetUID uid) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (auto& [who, record] : notified) n += who == uid;
        return n;
    }
    void Drain() {
        // Waiting for an empty task means the work queued before it has run. The second round
        // covers work that the first round's tasks queued themselves.
        for (int i = 0; i < 2; ++i) network.GetConnectingQueue()->submit_packaged([] {}).wait();
    }
    std::vector<ZumiPeerStatsRecord> Reports() {
        std::vector<ZumiPeerStatsRecord> reports;
        // Parses what went out on the wire instead of asking the network. Anything other than a
        // statistics pack on channel 127 is skipped. The reports come back in sending order, so
        // back() is the newest.
        for (auto& bytes : capture->Sent()) {
            auto message = ReceivedAsPack(bytes);
            const auto command = message ? message->GetCommandAndOpcode() : std::nullopt;
            if (!command || command->first != 127 || command->second != ZUMINET_OP_PEERSTATS) continue;
            ZumiNetPeerStats pack;
            ZumiPackData::ReadFrom(pack, *message);
            reports.push_back(pack.entries);
        }
        return reports;
    }

    ZumiNetwork network{{}};
    std::shared_ptr<ZumiConnectionContextImpl> peerCtx;
    ZumiAutoRef<ZumiConnectionInterface> peer;
    CaptureTransport* capture = nullptr;
    std::mutex mutex;
    std::vector<std::pair<ZumiNetUID, ZumiNetStats::ZumiPeerStats>> notified;
};

// Own UID 0 stands for an unknown identity. With it, both ticks must run through without a report
// to the connected peer and without a call to the observers.
TEST_F(StatsFixture, NothingGoesBeforeTheOwnIdentityIsKnown) {
    ZumiNetSetOwnUID(0);
    network.p_RateTick();
    network.p_StatsTick();
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(notified.size(), 0u);
}

TEST_F(StatsFixture, ReportCarriesRatesAndTheTransportKindToConnectedPeersOnly) {
    ZumiNetSetOwnUID(5);
    auto ownCtx = std::make_shared<ZumiConnectionContextImpl>(5, "me@x/r");
    network.AcquireClientConnection(ownCtx);
    // An empty reference of the right type, filled in by the lambda below on each try until the
    // own connection is up.
    auto own = ZumiAutoRef<ZumiConnectionInterface>::Adopt(nullptr);
    ASSERT_TRUE(WaitFor([&] {
        own = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindConnection(ownCtx));
        return own && own->IsConnected();
    }));
    // The rate tick comes first, because the record sent by the statistics tick uses the rates it
    // has taken. Drain then lets anything the loopback might deliver arrive before the counts are
    // checked.
    network.p_RateTick();
    network.p_StatsTick();
    Drain();
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(internal::PeerStatsGet(reports[0], 3), 200);  // 25600 bytes/s >> 7
    EXPECT_EQ(internal::PeerStatsGet(reports[0], 7), kZumiTransportWebRTC);
    EXPECT_EQ(internal::PeerStatsGet(reports[0], 10), 0);
    EXPECT_EQ(capture->classes.back(), ZumiNetStats::kSendClass);
    // The own record went to the observers once: nothing came back over the own loopback.
    EXPECT_EQ(NotifiedFor(5), 1u);
}

// A rate too large for its 16-bit unit reaches the peer as the unit's largest value, not as
// its low bits (10 MB/s would read as 1.6 MB/s, 4 MiB/s as a negative figure).
TEST_F(StatsFixture, RatesTooLargeForTheirUnitAreSentAsItsLargest) {
    ZumiNetSetOwnUID(5);
    const struct {
        int rate;
        int64_t unit3;
    } cases[] = {{25600, 200}, {32767 << 7, 32767}, {32768 << 7, 32767}, {10000000, 32767}, {0, 0}};
    for (const auto& c : cases) {
        capture->sendRate = c.rate;
        network.p_RateTick();
        // The transport keeps the reports of earlier cases, so each case counts from here and
        // expects exactly one more.
        const size_t before = Reports().size();
        network.p_StatsTick();
        Drain();
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), before + 1) << c.rate;
        EXPECT_EQ(internal::PeerStatsGet(reports.back(), 3), c.unit3) << c.rate;
    }
}

// Unit 13 carries the stability test's latest level to the peer; without a test it is 0.
TEST_F(StatsFixture, ReportCarriesTheStabilityTestsLevel) {
    ZumiNetSetOwnUID(5);
    const struct {
        bool source;
        int level;
        int64_t sent;
    } cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 6, 6}, {true, 3, 3}};
    for (const auto& c : cases) {
        // The level is copied into the function because the network keeps the last one after the
        // loop has ended.
        network.SetStabilityLevelSource(c.source ? std::function<int()>([level = c.level] { return level; })
                                                 : std::function<int()>());
        const size_t before = Reports().size();
        network.p_StatsTick();
        Drain();
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), before + 1) << c.level;
        EXPECT_EQ(internal::PeerStatsGet(reports.back(), 13), c.sent) << c.level;
        // The node's own stored record, under UID 5, has to agree with what was sent to the peer.
        EXPECT_EQ(internal::PeerStatsGet(network.Stats().GetPeerStats(5), 13), c.sent) << c.level;
    }
}

// Units 11 and 12 tell the peer the available bandwidth: the network's own measured pair when
// it has one, else the WebRTC connection's estimates (incoming, outgoing), else 0.
TEST_F(StatsFixture, ReportCarriesTheBandwidthOfTheNetworkElseOfTheWebRTCConnection) {
    ZumiNetSetOwnUID(5);
    const struct {
        std::optional<std::pair<uint16_t, uint16_t>> pair;
        std::optional<std::pair<double, double>> averages;
        int64_t unit11, unit12;
    } cases[] = {
        {std::nullopt, std::nullopt, 0, 0},
        {std::nullopt, std::make_pair(0.0, 0.0), 0, 0},  // windows not full yet
        {std::nullopt, std::make_pair(1800.0, 950.0), 1800, 950},
        {std::nullopt, std::make_pair(32767.9, 32768.0), 32767, 32767},   // the unit's largest, and one more
        {std::nullopt, std::make_pair(70000.0, 65536.0), 32767, 32767},   // more than the unit holds: its largest
        {std::make_pair(uint16_t(60000), uint16_t(32767)), std::nullopt, 32767, 32767},
        {std::make_pair(uint16_t(300), uint16_t(400)), std::make_pair(1800.0, 950.0), 300, 400},
        {std::nullopt, std::make_pair(1200.0, 700.0), 1200, 700},  // the pair withdrawn again
    };
    for (const auto& c : cases) {
        network.SetBandwidthPair(c.pair);
        {
            // The network may read the averages from another thread, so they change under the same
            // mutex that GetBandwidthAverages takes.
            std::lock_guard lock(capture->mutex);
            capture->averages = c.averages;
        }
        const size_t before = Reports().size();
        network.p_StatsTick();
        Drain();
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), before + 1) << c.unit11;
        EXPECT_EQ(internal::PeerStatsGet(reports.back(), 11), c.unit11) << c.unit11;
        EXPECT_EQ(internal::PeerStatsGet(reports.back(), 12), c.unit12) << c.unit11;
    }
    network.SetBandwidthPair(std::nullopt);
}

TEST_F(StatsFixture, ReceivedRecordsMergeByTheConnectionsContext) {
    ZumiNetSetOwnUID(5);
    // Count 2: unit 0 is 40, unit 3 is 10. The bytes name no sender; the record is filed under 900
    // because that is the UID of the context of the connection it came in on.
    capture->Inject({2, 0, 40, 3, 10, 0, 0x7F, 0x02, 0x01});
    ASSERT_TRUE(WaitFor([&] { return NotifiedFor(900) == 1; }));
    EXPECT_EQ(network.Stats().GetPeerStats(900), (ZumiPeerStatsRecord{{0, 40}, {3, 10}}));
    // Count 0 changes nothing and still tells the observers.
    capture->Inject({0, 0x7F, 0x02, 0x01});
    ASSERT_TRUE(WaitFor([&] { return NotifiedFor(900) == 2; }));
    // A unit past the table keeps what came before it.
    capture->Inject({3, 0, 41, 14, 9, 3, 99, 0, 0x7F, 0x02, 0x01});
    ASSERT_TRUE(WaitFor([&] { return NotifiedFor(900) == 3; }));
    EXPECT_EQ(network.Stats().GetPeerStats(900), (ZumiPeerStatsRecord{{0, 41}, {3, 10}}));
}

}  // namespace
