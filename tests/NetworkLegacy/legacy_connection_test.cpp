// Legacy connections: chunks numbered, acknowledged, resent, de-duplicated and reassembled
// between two connections joined by a datagram wire that loses, duplicates and reorders on
// command; the control protocol's status codes, handshakes and time limits on a clock the
// tests move.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiConnectionLegacy.h"
#include "Network/ZumiLegacyDelivery.h"
#include "Network/ZumiNetwork.h"
#include "Network/ZumiPackNet.h"
#include "Network/ZumiTransport.h"
#include "Network/net_test_fakes.h"

namespace {

using net_test::WaitFor;

// Puts the network code on a clock that moves only when Advance is called, so minutes of time
// limits pass at once. The installed function captures this, which is why the destructor removes
// it. The fixtures declare the clock first, so it is destroyed after the networks whose threads
// read it.
class LegacyClock {
public:
    LegacyClock() {
        ZumiNetSetClock([this] { return now_.load(); });
    }
    ~LegacyClock() { ZumiNetSetClock(nullptr); }
    void Advance(uint32_t ms) { now_ += ms; }

private:
    std::atomic<uint32_t> now_{100000};
};

// A sent datagram together with what its chunk header says. Channel and opcode stay 0 unless the
// datagram is a whole message by itself, so a piece of a longer message never matches a test for a
// control pack.
struct LegacyDatagram {
    std::vector<uint8_t> bytes;
    ZumiLegacyChunkInfo info;
    uint8_t channel = 0;
    uint16_t opcode = 0;
};

LegacyDatagram DescribeDatagram(const uint8_t* data, size_t length) {
    LegacyDatagram d;
    d.bytes.assign(data, data + length);
    if (auto message = ZumiMessage::FromBytes(data, length)) {
        d.info = ZumiLegacyReadChunk(*message);
        // The command and opcode are read from whole messages only; one chunk out of several does
        // not carry the complete pack.
        if (d.info.Whole())
            if (auto command = message->GetCommandAndOpcode()) {
                d.channel = command->first;
                d.opcode = command->second;
            }
    }
    return d;
}

// One end of a datagram wire: every Send is one datagram to the other end's owner. A script
// decides for each reliable datagram whether it arrives, arrives twice, is lost or is held back.
class WireTransport : public ZumiTransport {
public:
    // What a script can choose for a reliable datagram: pass it on once, pass it on twice, lose
    // it, or keep it until ReleaseHeld.
    enum class Action { kDeliver, kDuplicate, kDrop, kHold };
    using Script = std::function<Action(const LegacyDatagram&)>;

    void Connect() override {
        // Counted before the silent check, so tests can see that a start was tried even when the
        // transport is told not to come up.
        ++connects;
        if (silent) return;
        SetStatus(kConnectionStatusConnected);
        Report(kConnectionStatusConnected);
    }
    void Disconnect() override {
        ++disconnects;
        SetStatus(kConnectionStatusDisconnected);
        Report(kConnectionStatusDisconnected);
    }
    // Delivery is synchronous: when Send returns, the other end has handled the datagram and its
    // acknowledgements have been sent. Tests rely on this when they check the traffic right after
    // SendPack. A dropped or held datagram also returns its length, because the sender of a
    // datagram is not told of the loss.
    int Send(const uint8_t* data, int length, const ZumiSendDescriptor&) override {
        LegacyDatagram d = DescribeDatagram(data, size_t(length));
        Action action = Action::kDeliver;
        {
            std::lock_guard lock(mutex);
            sent.push_back(d);
            // Acknowledgements and other unreliable datagrams bypass the script, so a script that
            // drops or holds data does not disturb them.
            if (script && d.info.reliable) action = script(d);
            if (action == Action::kHold) held.push_back(d);
        }
        // The lock has been released by now. The receiver may answer at once, and that answer can
        // lead back to a Send on this transport; with the mutex still held, that would lock it
        // twice on one thread.
        if (action == Action::kDeliver || action == Action::kDuplicate) Deliver(d);
        if (action == Action::kDuplicate) Deliver(d);
        return length;
    }
    // With comesUpWhenLookedAt, a transport that went down comes up again the moment its
    // status is next read (the reader still sees it down): a restart that wins the race
    // against the connection reading its transports.
    connection_status_enum GetStatus() override {
        const connection_status_enum now = ZumiTransport::GetStatus();
        // The exchange makes this happen once. It also clears the flag before the report, so an
        // owner that reads the status again inside the callback does not start it over.
        if (now == kConnectionStatusDisconnected && comesUpWhenLookedAt.exchange(false)) {
            SetStatus(kConnectionStatusConnected);
            Report(kConnectionStatusConnected);
        }
        return now;
    }
    std::string GetDescription() override { return "Wire"; }
    int GetKind() override { return 99; }
    int GetPriority() override { return 1; }
    int GetBytesSent() override { return 0; }
    int GetBytesReceived() override { return 0; }
    int GetSendRate() override { return 0; }
    int GetReceiveRate() override { return 0; }

    // The held datagrams, in the order given by their positions in the hold list.
    void ReleaseHeld(const std::vector<size_t>& order) {
        std::vector<LegacyDatagram> out;
        {
            // The held datagrams are copied and stay in the list, so positions remain valid and
            // the same one can be released again as a late copy. They are delivered outside the
            // lock and do not pass through the script a second time.
            std::lock_guard lock(mutex);
            for (size_t i : order) out.push_back(held.at(i));
        }
        for (auto& d : out) Deliver(d);
    }
    std::vector<LegacyDatagram> Sent() {
        std::lock_guard lock(mutex);
        return sent;
    }
    // Counts what was handed to Send, including datagrams the script then lost or held.
    size_t CountSent(std::function<bool(const LegacyDatagram&)> pred) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (auto& d : sent) n += pred(d) ? 1 : 0;
        return n;
    }
    void SetScript(Script s) {
        std::lock_guard lock(mutex);
        script = std::move(s);
    }

    // Not held: the pair lives as long as both connections. Atomic: the tear-down cuts the wire
    // while a connection's queue may still be sending on it.
    std::atomic<WireTransport*> peer{nullptr};
    std::atomic<bool> silent{false};
    std::atomic<bool> comesUpWhenLookedAt{false};
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};

private:
    void Report(connection_status_enum status) {
        auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
        if (owner) owner->TransportConnectionStatusChange(this, status);
    }
    void Deliver(const LegacyDatagram& d) {
        // Reads the peer once, so a tear-down that cuts the wire in between cannot turn a checked
        // pointer into null. After the cut, datagrams vanish here.
        WireTransport* to = peer.load();
        if (!to) return;
        auto owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(to->GetOwner());
        if (owner) owner->OnReceiveData(to, d.bytes.data(), int(d.bytes.size()), kZumiDataFormatPack);
    }

    // Guards the two lists and the script, which the test thread and the connections' threads
    // share.
    std::mutex mutex;
    std::vector<LegacyDatagram> sent;
    std::vector<LegacyDatagram> held;
    Script script;
};

// Keeps the payload of every message the network hands on.
class LegacyCollector : public ZumiNetInstrReader {
public:
    void OnRecvMessage(ZumiNetInstr* instruction) override {
        // Takes ownership first, so the message is freed however the method ends. The cast relies
        // on the network handing nothing but messages to this reader in these tests.
        std::unique_ptr<ZumiNetInstr> owned(instruction);
        auto* message = static_cast<ZumiMessage*>(instruction);
        std::vector<uint8_t> bytes;
        // Chunk 0 is asked for even when the chain length is 0, so the payload of a message
        // without a chain is not missed.
        const size_t chunks = std::max<size_t>(message->ChainLength(), 1);
        for (size_t i = 0; i < chunks; ++i)
            if (auto span = message->ChunkPayloadSpan(i)) bytes.insert(bytes.end(), span->begin(), span->end());
        std::lock_guard lock(mutex);
        received.push_back(bytes);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::vector<std::vector<uint8_t>> Received() {
        std::lock_guard lock(mutex);
        return received;
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
};

// Matches the numbered data chunks and leaves out control packs, which travel on the same wire.
bool IsReliableData(const LegacyDatagram& d) { return d.info.chunked && d.info.reliable; }
// Matches the acknowledgement, which names the sequence and the index of one chunk.
bool IsNotifyDatagram(const LegacyDatagram& d) { return d.channel == 127 && d.opcode == ZUMINET_OP_NOTIFY; }

std::shared_ptr<PackBuffer> LegacyBlob(size_t size, uint8_t first, bool reliable = true) {
    net_test::BlobPack pack(22);
    // Steps of 7 wrapped to a byte give a pattern that repeats only after 256 bytes: starting at 3
    // it runs 3, 10, 17. Different start values tell the blobs of one test apart.
    for (size_t i = 0; i < size; ++i) pack.blob.push_back(uint8_t(first + i * 7));
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    // Flag 1 asks for reliable delivery, so the chunks are numbered and acknowledged; with 0 the
    // pack is sent once and forgotten.
    buffer->SetFlags(reliable ? 1 : 0);
    return buffer;
}

// What the receiver hands on for a pack: its payload as written, trailer included.
std::vector<uint8_t> PayloadOf(const std::shared_ptr<PackBuffer>& buffer) { return *buffer->ToBytes(); }

// Alice's connection to bob and bob's to alice, joined by a wire. Bob's side is the signed-in
// user's own (it is connected as soon as its transport is); alice's stays connecting.
class LegacyPair : public ::testing::Test {
protected:
    void SetUp() override {
        ZumiMessage::SetReceiver(&collector);
        // The own UID equals that of aliceCtx, the context of bob's connection. That makes b the
        // own-user connection, which needs no handshake, while a, whose peer is 201, has to wait
        // for one.
        ZumiNetSetOwnUID(202);
        netA.SetOwnConnectionName("alice");
        netB.SetOwnConnectionName("bob");
        // Started on bob's network alone, because the collector is meant to see what bob receives.
        netB.StartProcessing();
        a = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(new ZumiConnectionLegacy(&netA, bobCtx, "bob"));
        b = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(new ZumiConnectionLegacy(&netB, aliceCtx, "alice"));
        ta = new WireTransport;
        tb = new WireTransport;
        // The two ends are joined before either connection starts, so the first datagram already
        // has somewhere to go.
        ta->peer = tb;
        tb->peer = ta;
        a->AddTransport(ta);
        b->AddTransport(tb);
        // The connections hold the transports from here on; ta and tb are borrowed pointers, valid
        // until the connections let go of them.
        ta->Release();
        tb->Release();
        a->Connect();
        b->Connect();
        // Alice's side does not become connected here, so the wait is for an active transport
        // instead.
        ASSERT_TRUE(WaitFor([&] { return ZumiAutoRef<ZumiTransportInterface>::Adopt(a->GetActiveTransport()).get(); }));
        ASSERT_TRUE(WaitFor([&] { return b->IsConnected(); }));
        EXPECT_EQ(a->GetStatus(), kConnectionStatusConnecting);
    }
    void TearDown() override {
        // The order matters: cut the wire, let running deliveries finish, destroy the connections,
        // then run both queues once more so that work left by Destroy is done before the members
        // go.
        ta->peer = nullptr;
        tb->peer = nullptr;
        // A delivery that took the other end before the cut ends before that end goes.
        Drain();
        a->Destroy();
        b->Destroy();
        netA.GetConnectingQueue()->submit_packaged([] {}).wait();
        netB.GetConnectingQueue()->submit_packaged([] {}).wait();
    }
    ~LegacyPair() override {
        // The destructor's body runs before the members are destroyed, so the receiver is
        // withdrawn while the collector still exists.
        ZumiMessage::SetReceiver(nullptr);
        ZumiNetSetOwnUID(0);
    }
    // Lets everything the connecting queue already holds run.
    void Drain() {
        // Work on one network's queue can create work on the other's, so both are emptied in turn
        // and then once more.
        for (int i = 0; i < 2; ++i) {
            netA.GetConnectingQueue()->submit_packaged([] {}).wait();
            netB.GetConnectingQueue()->submit_packaged([] {}).wait();
        }
    }

    // Members are destroyed in reverse order: the connections' references first, then the
    // networks, then the collector and the clock that the networks use.
    LegacyClock clock;
    LegacyCollector collector;
    ZumiNetwork netA{{}};
    ZumiNetwork netB{{}};
    std::shared_ptr<ZumiConnectionContextImpl> bobCtx = std::make_shared<ZumiConnectionContextImpl>(201, "bob@x/r");
    std::shared_ptr<ZumiConnectionContextImpl> aliceCtx =
        std::make_shared<ZumiConnectionContextImpl>(202, "alice@x/r");
    ZumiAutoRef<ZumiConnectionLegacy> a, b;
    WireTransport* ta = nullptr;
    WireTransport* tb = nullptr;
};

TEST_F(LegacyPair, ThreeChunkReliableMessageIsNumberedAcknowledgedAndForgotten) {
    // 1200 bytes do not fit in two chunks, so the message has a first, a middle and a last one.
    // The assertion on the count keeps the later index checks meaningful.
    const auto message = LegacyBlob(1200, 3);
    ASSERT_EQ(message->ChunkCount(), 3u);
    EXPECT_GT(a->SendPack(nullptr, message), 0);

    std::vector<LegacyDatagram> data;
    for (auto& d : ta->Sent())
        if (IsReliableData(d)) data.push_back(d);
    ASSERT_EQ(data.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(data[i].info.sequence, data[0].info.sequence);
        EXPECT_EQ(data[i].info.index, i);
        EXPECT_EQ(data[i].info.last, i == 2) << i;
        // The chunk's flag byte: 0x01 marks it reliable and the last chunk adds 0x04, which gives
        // 0x05.
        EXPECT_EQ(data[i].bytes[12], i == 2 ? 0x05 : 0x01) << i;
    }
    // A numbered message must not use 0 as its sequence.
    EXPECT_NE(data[0].info.sequence, 0u);

    // No wait is needed before reading the acknowledgements, since the wire delivers inside
    // SendPack. One is expected for each chunk, in order, all naming the same sequence.
    std::vector<std::pair<uint32_t, uint16_t>> acks;
    for (auto& d : tb->Sent())
        if (IsNotifyDatagram(d)) {
            auto m = ZumiMessage::FromBytes(d.bytes.data(), d.bytes.size());
            ZumiNetNotify notify;
            ASSERT_TRUE(ZumiPackData::ReadFrom(notify, *m));
            acks.emplace_back(uint32_t(notify.sequence), notify.index);
        }
    const uint32_t seq = data[0].info.sequence;
    EXPECT_EQ(acks, (std::vector<std::pair<uint32_t, uint16_t>>{{seq, 0}, {seq, 1}, {seq, 2}}));
    EXPECT_EQ(a->CertMsgAcked(), 3u);

    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 1; }));
    EXPECT_EQ(collector.Received()[0], PayloadOf(message));
    // The worker's next pass drops the record every chunk of which came back.
    ASSERT_TRUE(WaitFor([&] { return a->ResendCount() == 0 && a->CertMsgTable() == 0; }));
}

TEST_F(LegacyPair, ChunksArrivingTwoZeroOneAreDeliveredOnceInOrder) {
    ta->SetScript([](const LegacyDatagram&) { return WireTransport::Action::kHold; });
    const auto message = LegacyBlob(1200, 11);
    a->SendPack(nullptr, message);
    // Positions in the hold list match the chunk indexes here. With chunks 2 and 0 in, the message
    // is one partial entry; chunk 1 completes it and the entry disappears.
    ta->ReleaseHeld({2, 0});
    EXPECT_EQ(b->PartialCount(), 1u);
    ta->ReleaseHeld({1});
    EXPECT_EQ(b->PartialCount(), 0u);
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 1; }));
    EXPECT_EQ(collector.Received()[0], PayloadOf(message));
    // A late copy of a delivered message is acknowledged and dropped.
    const size_t notifies = tb->CountSent(IsNotifyDatagram);
    // The sender must hear about the copy again in case the first acknowledgement was lost, so it
    // is answered although the message is already done.
    ta->ReleaseHeld({0});
    EXPECT_EQ(tb->CountSent(IsNotifyDatagram), notifies + 1);
    ta->SetScript(nullptr);
    // The marker shows that the copy went no further: had it been handed on, it would have come
    // before the marker and taken position 1.
    const auto marker = LegacyBlob(10, 99);
    a->SendPack(nullptr, marker);
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 2; }));
    EXPECT_EQ(collector.Received()[1], PayloadOf(marker));
}

TEST_F(LegacyPair, DuplicatedChunkIsAcknowledgedTwiceAndDeliveredOnce) {
    ta->SetScript([](const LegacyDatagram& d) {
        return d.info.index == 1 ? WireTransport::Action::kDuplicate : WireTransport::Action::kDeliver;
    });
    const auto message = LegacyBlob(1200, 5);
    a->SendPack(nullptr, message);
    size_t forOne = 0;
    for (auto& d : tb->Sent())
        if (IsNotifyDatagram(d)) {
            auto m = ZumiMessage::FromBytes(d.bytes.data(), d.bytes.size());
            ZumiNetNotify notify;
            ZumiPackData::ReadFrom(notify, *m);
            forOne += notify.index == 1;
        }
    EXPECT_EQ(forOne, 2u);
    // Three chunks, one of them arriving twice, make four acknowledgements.
    EXPECT_EQ(tb->CountSent(IsNotifyDatagram), 4u);
    // Sent unreliably, so it adds no acknowledgement. Arriving as the second message, it proves
    // that the doubled chunk did not cause a second delivery.
    const auto marker = LegacyBlob(10, 42, false);
    a->SendPack(nullptr, marker);
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 2; }));
    EXPECT_EQ(collector.Received()[0], PayloadOf(message));
    EXPECT_EQ(collector.Received()[1], PayloadOf(marker));
}

TEST_F(LegacyPair, LostChunkGoesAgainAfterTwoSecondsAtMostThreeTimes) {
    // Chunk 1 is lost on the first send and on every resend, so it is never acknowledged and the
    // limit on resends is reached.
    ta->SetScript([](const LegacyDatagram& d) {
        return d.info.index == 1 ? WireTransport::Action::kDrop : WireTransport::Action::kDeliver;
    });
    auto lost = [](const LegacyDatagram& d) { return IsReliableData(d) && d.info.index == 1; };
    auto talks = [](const LegacyDatagram& d) { return d.channel == 127 && d.opcode == ZUMINET_OP_REQUEST_TALK; };
    a->SendPack(nullptr, LegacyBlob(1200, 8));
    EXPECT_EQ(ta->CountSent(lost), 1u);
    EXPECT_EQ(a->ResendCount(), 1u);

    // Not due yet: a worker pass (it asks to talk again once a second) sends nothing more.
    clock.Advance(1500);
    // A new talk request proves that the worker has made a pass. Without that proof, seeing no
    // resend would only mean that it had not looked yet.
    const size_t before = ta->CountSent(talks);
    ASSERT_TRUE(WaitFor([&] { return ta->CountSent(talks) > before; }));
    Drain();
    EXPECT_EQ(ta->CountSent(lost), 1u);
    EXPECT_EQ(ta->CountSent(IsReliableData), 3u);

    // Each round moves the clock just past two seconds and expects one more datagram: chunks 0 and
    // 2 were acknowledged and stay out of it. With the first send, chunk 1 goes out four times in
    // all.
    for (size_t round = 1; round <= 3; ++round) {
        clock.Advance(2001);
        ASSERT_TRUE(WaitFor([&] { return ta->CountSent(lost) == 1 + round; })) << round;
        Drain();
        // Only the missing chunk goes again.
        EXPECT_EQ(ta->CountSent(IsReliableData), 3 + round);
    }
    // After the third resend the sender gives the message up and drops its record without an
    // acknowledgement. The receiver still holds the two chunks it got.
    EXPECT_EQ(a->ResendCount(), 0u);
    EXPECT_EQ(a->CertMsgTable(), 0u);
    EXPECT_EQ(b->PartialCount(), 1u);
}

TEST_F(LegacyPair, MessageStillPartialAfterFiveMinutesIsGone) {
    ta->SetScript([](const LegacyDatagram& d) {
        return d.info.index == 2 ? WireTransport::Action::kHold : WireTransport::Action::kDeliver;
    });
    a->SendPack(nullptr, LegacyBlob(1200, 1));
    EXPECT_EQ(b->PartialCount(), 1u);
    // Five minutes are 300000 ms, so this is just past the limit. The partial message is removed
    // by a later worker pass, hence the wait.
    clock.Advance(300002);
    ASSERT_TRUE(WaitFor([&] { return b->PartialCount() == 0; }));
    // The last chunk arriving now starts a message of its own, which never completes.
    ta->ReleaseHeld({0});
    EXPECT_EQ(b->PartialCount(), 1u);
    Drain();
    EXPECT_EQ(collector.Count(), 0u);
}

// The tables alone, fed crafted chunks: what a peer can make this side keep stays bounded.
std::unique_ptr<ZumiMessage> CraftChunk(uint32_t sequence, uint32_t index, bool last, size_t payload = 100) {
    // Builds a raw reliable chunk by hand, with any sequence, index and size, including ones a
    // normal sender would not produce. The filler byte has no meaning to the tables.
    std::vector<uint8_t> bytes(kZumiChunkHeaderSize + payload, 0x5A);
    ZumiInitChunkHeader(bytes.data());
    bytes[1] = 1;
    ZumiStoreU32(bytes.data() + kZumiChunkSequenceOffset, sequence);
    // Each length field is 10 bits wide, so the value is capped at 1023; anything larger would
    // spill into the field next to it.
    const uint32_t length = uint32_t(std::min<size_t>(bytes.size(), 1023));
    // Bits 0 to 11 hold the index, bits 12 to 21 the length, and bits 22 to 31 the length again.
    // Index 1 with length 1023 gives 0xFFFFF001.
    ZumiStoreU32(bytes.data() + kZumiChunkLengthWordOffset, (index & 0xFFF) | length << 12 | length << 22);
    bytes[kZumiChunkFlagsOffset] = uint8_t(1 | (last ? kZumiChunkLastFlag : 0));
    return ZumiMessage::FromBytes(bytes.data(), bytes.size());
}

TEST(LegacyDelivery, PartialMessagesAreBoundedInNumberBytesAndChunkIndex) {
    ZumiLegacyDelivery d;
    // None of these chunks is marked last, so nothing completes and each sequence opens an entry
    // of its own until the limit is reached.
    for (uint32_t seq = 1; seq <= 70; ++seq) EXPECT_EQ(d.AcceptReliable(CraftChunk(seq, 0, false), true, 10), nullptr);
    EXPECT_EQ(d.PartialCount(), ZumiLegacyDelivery::kMaxPartialMessages);
    // The oldest went: its last chunk finds nothing to complete, the newest one's does.
    EXPECT_EQ(d.AcceptReliable(CraftChunk(1, 1, true), true, 10), nullptr);
    EXPECT_NE(d.AcceptReliable(CraftChunk(70, 1, true), true, 10), nullptr);

    // Here the chunks are large, so the limit on bytes is what counts. The lower bound shows that
    // making room removes some old messages and does not empty the table.
    ZumiLegacyDelivery big;
    for (uint32_t seq = 1; seq <= 40; ++seq)
        for (uint32_t index = 0; index <= ZumiLegacyDelivery::kMaxChunkIndex; ++index)
            big.AcceptReliable(CraftChunk(seq, index, false, 1010), true, 10);
    EXPECT_LE(big.PartialBytes(), ZumiLegacyDelivery::kMaxPartialBytes);
    EXPECT_GT(big.PartialBytes(), ZumiLegacyDelivery::kMaxPartialBytes / 2);

    // An index one past the limit is refused without leaving an entry behind; the largest allowed
    // index opens one as usual.
    ZumiLegacyDelivery indices;
    EXPECT_EQ(indices.Reassemble(CraftChunk(5, ZumiLegacyDelivery::kMaxChunkIndex + 1, false), true, 10), nullptr);
    EXPECT_EQ(indices.PartialCount(), 0u);
    indices.Reassemble(CraftChunk(5, ZumiLegacyDelivery::kMaxChunkIndex, false), true, 10);
    EXPECT_EQ(indices.PartialCount(), 1u);
    // A 65535-byte pack fits in the indices allowed.
    EXPECT_GE((ZumiLegacyDelivery::kMaxChunkIndex + 1) * (kZumiWriterChunkSize - kZumiChunkHeaderSize),
              kZumiPackMaxTotal - kZumiChunkHeaderSize);
}

TEST(LegacyDelivery, CuttingReceivedBlocks) {
    struct Case {
        std::vector<uint8_t> bytes;
        ZumiLegacyDelivery::CutResult result;
        size_t length;
    };
    // The valid base case: 20 bytes whose length field says 20. The others are made from it by
    // changing one thing, either the framing byte or a length that claims 21 bytes where 20 exist.
    std::vector<uint8_t> framed(20, 0);
    ZumiInitChunkHeader(framed.data());
    ZumiSetChunkLength(framed.data(), 20);
    framed[1] = 1;
    std::vector<uint8_t> unframed = framed;
    unframed[1] = 0;
    std::vector<uint8_t> pastEnd = framed;
    ZumiSetChunkLength(pastEnd.data(), 21);
    std::vector<uint8_t> huge(kZumiMessageMaxData + 1, 0x16);
    // Eleven bytes are too short for a chunk and report length 0. The length that runs past the
    // end is still reported as 21. In these cases a block starting with 0x16 is taken whole, even
    // at 3 bytes, until it exceeds the message limit by one.
    const Case cases[] = {
        {std::vector<uint8_t>(11, 0xFF), ZumiLegacyDelivery::CutResult::kTooShort, 0},
        {framed, ZumiLegacyDelivery::CutResult::kOk, 20},
        {unframed, ZumiLegacyDelivery::CutResult::kOk, 20},
        {pastEnd, ZumiLegacyDelivery::CutResult::kSizeError, 21},
        {{0x16, 1, 2}, ZumiLegacyDelivery::CutResult::kOk, 3},
        {huge, ZumiLegacyDelivery::CutResult::kSizeError, huge.size()},
    };
    for (const auto& c : cases) {
        size_t length = 0;
        EXPECT_EQ(ZumiLegacyDelivery::Cut(c.bytes.data(), c.bytes.size(), length), c.result) << c.bytes.size();
        EXPECT_EQ(length, c.length);
    }
}

// One connection whose wire leads nowhere; packs arrive as if from its peer.
class LegacyAlone : public ::testing::Test {
protected:
    // Can be called again within a test to start over with a new peer, but the previous connection
    // has to be destroyed first. It replaces c and t, so counters read through t start again at 0.
    void Make(ZumiNetUID peer, const std::string& name, const std::string& ownName) {
        net.SetOwnConnectionName(ownName);
        auto context = std::make_shared<ZumiConnectionContextImpl>(peer, "peer@x/r");
        ctx = context;
        c = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(new ZumiConnectionLegacy(&net, context, name));
        t = new WireTransport;
        c->AddTransport(t);
        t->Release();
    }
    void TearDown() override {
        if (c) c->Destroy();
        net.GetConnectingQueue()->submit_packaged([] {}).wait();
        ZumiNetSetOwnUID(0);
    }
    void Receive(ZumiPackData& pack, bool framing = true) {
        auto buffer = MakePackBuffer();
        ZumiPackData::WriteTo(pack, buffer);
        // Fills in the header bytes a sending connection would set: framing, and the last flag
        // without the reliable one. One chunk is passed on, so the pack must fit into it.
        // OnReceiveData runs on the test's thread, so its effect can be checked right after.
        auto& chunk = buffer->ChunkAt(0);
        chunk.bytes[1] = framing ? 1 : 0;
        chunk.bytes[kZumiChunkFlagsOffset] = kZumiChunkLastFlag;
        c->OnReceiveData(t, chunk.bytes.data(), int(ZumiChunkLengthField(chunk.bytes.data())), kZumiDataFormatPack);
    }
    size_t SentOp(uint16_t opcode) {
        return t->CountSent([opcode](const LegacyDatagram& d) { return d.channel == 127 && d.opcode == opcode; });
    }
    // Up on its transport, then the transport stops answering, so nothing brings it back to 100
    // behind the test's back.
    void UpAsOwnUser() {
        // Making the peer's UID the own one lets the connection become connected as soon as its
        // transport is up, without a talk handshake.
        ZumiNetSetOwnUID(ctx->GetUID());
        c->Connect();
        ASSERT_TRUE(WaitFor([&] { return c->IsConnected(); }));
        t->silent = true;
    }

    LegacyClock clock;
    ZumiNetwork net{{}};
    std::shared_ptr<ZumiConnectionContextImpl> ctx;
    ZumiAutoRef<ZumiConnectionLegacy> c;
    WireTransport* t = nullptr;
};

TEST_F(LegacyAlone, StatusCodesByNameAndByMessagesSent) {
    struct Case {
        uint32_t code;
        std::string own, name;
        int sentBefore;
        connection_status_enum expected;
    };
    // For 0xB0000003 the two names are compared as text: own "b" against "ab" stays connected,
    // while own "ab" against "b" or "abc" goes back to connecting. Length does not decide, as the
    // last pair shows. For 0xB00000CB the limit lies between 6 and 7 messages sent before. The two
    // codes at the end change nothing.
    const Case cases[] = {
        {0xB0000003, "b", "ab", 0, kConnectionStatusConnected},
        {0xB0000003, "ab", "b", 0, kConnectionStatusConnecting},
        {0xB0000003, "ab", "abc", 0, kConnectionStatusConnecting},
        {0xB0000002, "ab", "b", 0, kConnectionStatusConnecting},
        {0xB00000CB, "x", "x", 6, kConnectionStatusConnected},
        {0xB00000CB, "x", "x", 7, kConnectionStatusDisconnected},
        {0xB00000CB, "x", "x", 9, kConnectionStatusDisconnected},
        {4, "x", "x", 7, kConnectionStatusConnected},
        {0x12345, "x", "x", 7, kConnectionStatusConnected},
    };
    ZumiNetUID peer = 500;
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << k.code << std::dec << " " << k.own << "/" << k.name << " "
                                          << k.sentBefore);
        if (c) c->Destroy();
        // A new UID for each case, starting at 501, keeps one case's connection from being
        // mistaken for another's.
        Make(++peer, k.name, k.own);
        UpAsOwnUser();
        for (int i = 0; i < k.sentBefore; ++i) {
            ZumiNetKeepAlive keepAlive(i, i);
            auto buffer = MakePackBuffer();
            ZumiPackData::WriteTo(keepAlive, buffer);
            // A send that failed would not count towards the messages sent, and the case would
            // then test a different number than it names.
            ASSERT_GT(c->SendPack(nullptr, buffer), 0);
        }
        // Codes with the top bit set become negative in the pack's signed field; the bits stay the
        // same.
        ZumiNetStatus status(int32_t(k.code));
        Receive(status);
        EXPECT_EQ(c->GetStatus(), k.expected);
    }
}

TEST_F(LegacyAlone, TalkRequestWithAnotherNameRestartsTheTransportAndTheRightOneIsAnswered) {
    Make(301, "mine", "me");
    c->Connect();
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusConnecting; }));
    ASSERT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_REQUEST_TALK) >= 1; }));
    // Taken once the first start is over, so the checks below see just the restart that the wrong
    // name causes.
    const int disconnects = t->disconnects, connects = t->connects;
    ZumiNetRequestTalk wrong;
    // The pack refers to its name through a pointer, so the text lives in a variable until Receive
    // has written the pack.
    const std::string other = "yours";
    wrong.SetName(other);
    Receive(wrong);
    // One stop and at least one new start, with no answer to the caller that used the wrong name.
    EXPECT_EQ(t->disconnects, disconnects + 1);
    EXPECT_GT(t->connects, connects);
    EXPECT_EQ(SentOp(ZUMINET_OP_ACCEPT_TALK), 0u);

    ZumiNetRequestTalk right;
    const std::string mine = "mine";
    right.SetName(mine);
    Receive(right);
    ASSERT_EQ(SentOp(ZUMINET_OP_ACCEPT_TALK), 1u);
    for (auto& d : t->Sent())
        if (d.opcode == ZUMINET_OP_ACCEPT_TALK) {
            EXPECT_TRUE(d.info.framing);
            auto m = ZumiMessage::FromBytes(d.bytes.data(), d.bytes.size());
            ZumiNetAcceptTalk reply;
            ASSERT_TRUE(ZumiPackData::ReadFrom(reply, *m));
            EXPECT_EQ(reply.NameText(), "me");
        }
    // Accepting the peer's request is only half of the handshake: this side stays connecting.
    EXPECT_EQ(c->GetStatus(), kConnectionStatusConnecting);
}

// The transport goes down and is up again as the connection looks at it: the connection stays
// connecting and asks to talk again; it is never connected to a peer that has not accepted.
TEST_F(LegacyAlone, ATransportBackUpWhileItsFallIsReadIsAskedToTalkNotTakenAsConnected) {
    Make(304, "mine", "me");
    c->Connect();
    ASSERT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_REQUEST_TALK) >= 1; }));
    const size_t talks = SentOp(ZUMINET_OP_REQUEST_TALK);
    // Set before Disconnect, because the connection may read the status as soon as the fall is
    // reported to it.
    t->comesUpWhenLookedAt = true;
    t->Disconnect();
    // Being connected ends the wait too, so a wrong result shows up in the checks below at once
    // and not as a timeout.
    EXPECT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_REQUEST_TALK) > talks || c->IsConnected(); }));
    EXPECT_FALSE(t->comesUpWhenLookedAt) << "the connection never read its transport's status";
    EXPECT_GT(SentOp(ZUMINET_OP_REQUEST_TALK), talks);
    EXPECT_EQ(c->GetStatus(), kConnectionStatusConnecting);
}

TEST_F(LegacyAlone, CloseRequestsAnsweredByState) {
    Make(302, "n", "n");
    c->Connect();
    // Connecting, with its transport up: it asks to talk.
    ASSERT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_REQUEST_TALK) >= 1; }));
    ASSERT_EQ(c->GetStatus(), kConnectionStatusConnecting);
    // A close request is answered even while connecting, but it does not end the attempt.
    ZumiNetRequestClose request(1);
    Receive(request);
    EXPECT_EQ(SentOp(ZUMINET_OP_ACCEPT_CLOSE), 1u);
    EXPECT_EQ(c->GetStatus(), kConnectionStatusConnecting);

    // The second half needs a connected state, so it uses a new connection with a new transport,
    // on which nothing has been sent yet.
    c->Destroy();
    Make(303, "n", "n");
    UpAsOwnUser();
    // An accepted close that this side never asked for: no confirmation goes out and the
    // connection stays up.
    ZumiNetAcceptClose accept(1);
    Receive(accept);
    EXPECT_EQ(SentOp(ZUMINET_OP_CONFIRM_CLOSE), 0u);
    EXPECT_EQ(c->GetStatus(), kConnectionStatusConnected);
}

TEST_F(LegacyAlone, CloseAgainstASilentPeerEndsAfterFiveSeconds) {
    Make(304, "n", "n");
    UpAsOwnUser();
    // The wire has no other end, so no answer can come and the time limits alone move the close
    // along.
    c->Disconnect(true);
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusClosing; }));
    ASSERT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_REQUEST_CLOSE) == 1; }));
    // The request is repeated after two seconds. The next step brings the total to 5001 ms, just
    // past the five seconds allowed.
    clock.Advance(2001);
    ASSERT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_REQUEST_CLOSE) == 2; }));
    EXPECT_EQ(c->GetStatus(), kConnectionStatusClosing);
    clock.Advance(3000);
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusDisconnected; }));
}

TEST_F(LegacyAlone, ClosingPeerAnswerEndsTheClose) {
    Make(305, "n", "n");
    UpAsOwnUser();
    c->Disconnect(true);
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusClosing; }));
    // The same kind of pack that a connected side ignores ends the close here, because this side
    // has asked for it. It comes without framing and must still be accepted.
    ZumiNetAcceptClose accept(2);
    Receive(accept, false);
    EXPECT_EQ(c->GetStatus(), kConnectionStatusDisconnected);
    EXPECT_EQ(SentOp(ZUMINET_OP_CONFIRM_CLOSE), 1u);
}

TEST_F(LegacyAlone, ConnectingEndsAfterTwoMinutes) {
    Make(306, "n", "n");
    // With a silent transport nothing ever comes up, so the connection can leave the connecting
    // state through its time limit alone.
    t->silent = true;
    c->Connect();
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusConnecting; }));
    clock.Advance(119000);
    // Together 120001 ms, one past the two minutes. The close reason tells this ending apart from
    // a requested close.
    clock.Advance(1001);
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusDisconnected; }));
    EXPECT_EQ(c->GetCloseReason(), kConnectionCloseConnectTimeout);
}

TEST_F(LegacyAlone, ConnectedWithoutDataForAMinuteGoesBackToConnecting) {
    Make(307, "n", "n");
    UpAsOwnUser();
    // The peer is no longer the signed-in user: the idle rule for other peers applies.
    ZumiNetSetOwnUID(1);
    const int connects = t->connects;
    // 59 seconds are within the limit: a keep-alive goes out and the state holds. Two more make
    // 61, and since nothing was received, the keep-alives sent have not extended the time.
    clock.Advance(59000);
    ASSERT_TRUE(WaitFor([&] { return SentOp(ZUMINET_OP_KEEPALIVE) >= 1; }));
    EXPECT_EQ(c->GetStatus(), kConnectionStatusConnected);
    clock.Advance(2000);
    ASSERT_TRUE(WaitFor([&] { return c->GetStatus() == kConnectionStatusConnecting; }));
    // Its transports are started again.
    EXPECT_TRUE(WaitFor([&] { return t->connects > connects; }));
}

// A transport of its own rank that notes when it was started.
class RankedWire : public WireTransport {
public:
    // Used with silent set, so it records when a start was asked for without ever coming up.
    explicit RankedWire(int priority) : priority_(priority) {}
    int GetPriority() override { return priority_; }
    void Connect() override {
        {
            // The lock covers just the note and is released before the base class runs, which may
            // call into the owner.
            std::lock_guard lock(startMutex);
            // Real time and not the test clock, because the delays between the starts are waited
            // out by a scheduler that the test clock does not move.
            started.push_back(std::chrono::steady_clock::now());
        }
        WireTransport::Connect();
    }
    size_t Starts() {
        std::lock_guard lock(startMutex);
        return started.size();
    }
    std::chrono::steady_clock::time_point FirstStart() {
        std::lock_guard lock(startMutex);
        // Throws if nothing has started yet, so wait for Starts() to reach 1 first.
        return started.at(0);
    }

private:
    const int priority_;
    std::mutex startMutex;
    std::vector<std::chrono::steady_clock::time_point> started;
};

// The transports start one by one, best first, two seconds apart with no cap; one taken off
// the connection before its turn is never started.
TEST_F(LegacyAlone, TransportsStartByPriorityTwoSecondsApart) {
    Make(309, "n", "n");
    // The fixture's own wire would take a turn in the sequence. The pointer is cleared because the
    // connection held the last reference to it.
    c->RemoveTransport(t);
    t = nullptr;
    // The test keeps its own references, so the counters of a transport can still be read after it
    // has been taken off the connection.
    std::vector<ZumiAutoRef<RankedWire>> ranked;
    for (int priority : {40, 30, 20, 10}) {
        ranked.push_back(ZumiAutoRef<RankedWire>::Adopt(new RankedWire(priority)));
        // None of them comes up, so no success cuts the sequence short and all turns are reached.
        ranked.back()->silent = true;
        c->AddTransport(ranked.back().get());
    }
    c->Connect();
    ASSERT_TRUE(WaitFor([&] { return ranked[0]->Starts() == 1; }));
    // Removed before its turn at four seconds. Its place is not closed up: the fourth transport
    // still starts about six seconds after the first.
    c->RemoveTransport(ranked[2].get());
    const auto bound = std::chrono::seconds(30);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return ranked[3]->Starts() == 1; }, bound, std::chrono::milliseconds(5)));
    ASSERT_EQ(ranked[1]->Starts(), 1u);
    EXPECT_EQ(ranked[2]->Starts(), 0u) << "taken off the connection before its turn";
    const auto first = ranked[0]->FirstStart();
    const auto since = [&](RankedWire& w) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(w.FirstStart() - first).count();
    };
    // A delayed start comes no more than the scheduler's rounding early; its lateness is the
    // machine's. Six seconds for the third shows there is no cap at five.
    EXPECT_GE(since(*ranked[1].get()), 1900);
    EXPECT_GE(since(*ranked[3].get()), 5900);
    EXPECT_GT(since(*ranked[3].get()), since(*ranked[1].get()));
    EXPECT_EQ(c->GetStatus(), kConnectionStatusConnecting);
}

TEST_F(LegacyAlone, SendClassAboveSixAndForeignTransportAreRefused) {
    Make(308, "n", "n");
    UpAsOwnUser();
    auto buffer = LegacyBlob(10, 1);
    // Class 6 is the highest accepted. The pack is turned down with -1 before anything reaches the
    // wire.
    buffer->SetSendClass(7);
    EXPECT_EQ(c->SendPack(nullptr, buffer), -1);
    // Never added to this connection, so naming it as the route gives -2. The check on the sent
    // count shows that the pack did not go out on the connection's own transport instead.
    auto foreign = ZumiAutoRef<ZumiTransportInterface>::Adopt(new WireTransport);
    EXPECT_EQ(c->SendPack(foreign.get(), LegacyBlob(10, 1)), -2);
    EXPECT_EQ(t->CountSent(IsReliableData), 0u);
    EXPECT_EQ(c->GetKind(), kZumiTransportLegacy);
    EXPECT_EQ(c->GetPriority(), 5);
    EXPECT_EQ(c->GetDescription(), "Legacy (Wire)");
}

// The table's own-user connection: a local transport, and a legacy connection with a local
// transport of its own, which comes up on it.
TEST(LegacyTable, OwnUserLegacyConnectionComesUpOnItsLoopback) {
    ZumiNetSetOwnUID(77);
    {
        // The network lives in an inner block, so it is gone before the own UID is reset at the
        // end of the test.
        ZumiNetwork network({});
        auto context = std::make_shared<ZumiConnectionContextImpl>(77, "me@x/r");
        network.AcquireClientConnection(context);
        auto connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(nullptr);
        ASSERT_TRUE(WaitFor([&] {
            connection = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindConnection(context));
            return connection && connection->IsConnected();
        }));
        auto legacy = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(network.GetLegacyConnection(context));
        ASSERT_TRUE(legacy);
        ASSERT_TRUE(WaitFor([&] { return legacy->IsConnected(); }));
        EXPECT_EQ(legacy->GetDescription(), "Legacy (Local Loopback)");
        EXPECT_EQ(legacy->GetConnectionName().size(), 8u);
        // A reliable message to oneself over it is acknowledged at once.
        EXPECT_GT(legacy->SendPack(nullptr, LegacyBlob(1200, 2)), 0);
        // All three chunks are already acknowledged when SendPack returns, since the loopback
        // delivers within the call.
        EXPECT_EQ(legacy->CertMsgAcked(), 3u);
        // A remote peer that cannot go peer to peer gets a legacy connection with no transport.
        auto remote = std::make_shared<ZumiConnectionContextImpl>(78, "you@x/r");
        auto theirs = ZumiAutoRef<ZumiConnectionInterface>::Adopt(network.FindOrCreateConnection(remote));
        auto remoteLegacy = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(network.GetLegacyConnection(remote));
        ASSERT_TRUE(remoteLegacy);
        EXPECT_TRUE(remoteLegacy->GetTransports().empty());
        // Two legacy connections are listed by name now: the own one and the remote peer's, which
        // exists although it has no transport.
        EXPECT_NE(network.DebugDump().find("by name ======\n[2] "), std::string::npos) << network.DebugDump();
    }
    ZumiNetSetOwnUID(0);
}

TEST(LegacyTable, SecondLegacyConnectionUnderOneNameDisconnectsTheFirst) {
    ZumiNetSetOwnUID(0);
    ZumiNetwork network({});
    auto first = std::make_shared<ZumiConnectionContextImpl>(81, "a@x/r");
    auto second = std::make_shared<ZumiConnectionContextImpl>(82, "b@x/r");
    // The name passed here is not the one the connection ends up with: it already exists under a
    // generated name of 8 characters, so the test sets the shared name with ChangeCxnName.
    auto one = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(network.FindOrCreateLegacyConnection(first, "same"));
    auto two = ZumiAutoRef<ZumiConnectionLegacy>::Adopt(network.FindOrCreateLegacyConnection(second, "other"));
    // Made with the table's connections, under numbered names.
    EXPECT_EQ(one->GetConnectionName().size(), 8u);
    network.ChangeCxnName(one.get(), "same");
    // The first connection is brought into the connecting state, so that being disconnected by the
    // second is visible as a change.
    one->Connect();
    ASSERT_TRUE(WaitFor([&] { return one->GetStatus() == kConnectionStatusConnecting; }));
    network.ChangeCxnName(two.get(), "same");
    EXPECT_EQ(two->GetConnectionName(), "same");
    ASSERT_TRUE(WaitFor([&] { return one->GetStatus() != kConnectionStatusConnecting; }));
    // Taking over the name does not start the second connection; it was never told to connect and
    // is still new.
    EXPECT_EQ(two->GetStatus(), kConnectionStatusNew);
    EXPECT_NE(network.DebugDump().find("same=>1"), std::string::npos) << network.DebugDump();
}

}  // namespace
