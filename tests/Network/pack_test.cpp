/*
 * Sends packs through the writer, the wire form and the receiver, and checks the bytes at each
 * stage. FieldPack turns a list of typed values into a pack; Write() lays it out in chunks,
 * WireBytes() strips the chunk headers, and Received() makes a message of those bytes, which
 * ReadFrom() reads into a second FieldPack. A chunk is a 13-byte header plus payload, and a pack
 * ends in a three-byte trailer: channel, then little-endian opcode. The writer's chunks hold at
 * most 530 bytes and the receiver cuts differently, so CutAt() and FromWriterChunks() build other
 * divisions of the same pack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <variant>

#include "Network/ProtobufPackData.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiPackReader.h"
#include "Network/ZumiConnectionContext.h"
#include "Network/ZumiTransport.h"
#include "codec_test_util.h"

using namespace codec_test;

namespace {

// Gives blobs an alternative of their own in the variant. The defaulted comparison is what lets
// whole field lists be compared with EXPECT_EQ.
struct Blob {
    std::vector<uint8_t> bytes;
    bool operator==(const Blob&) const = default;
};
using Field = std::variant<uint8_t, uint16_t, int32_t, float, uint64_t, double, std::string, Blob>;

// A pack made of any fields; Read fills `got` with the kinds of `fields`, in order.
class FieldPack : public ZumiPackData {
public:
    FieldPack(uint8_t channel, uint16_t opcode, std::vector<Field> fields)
        : channel_(channel), opcode_(opcode), fields(std::move(fields)) {}
    uint16_t Opcode() override { return opcode_; }
    // channel_ is the plain number; after SetAck(true) the acknowledge bit is added here, so 127
    // goes out as 255.
    uint8_t Channel() override { return ChannelWithAck(channel_); }
    // Writes the alternative each field holds, with no mark of its kind, so a reader has to know
    // the kinds and their order beforehand. FAIL() records the failure and returns from this
    // method only, so fields after a double are not written.
    void Write(const ZumiPackWriter& w) override {
        for (const Field& f : fields) {
            if (auto* v = std::get_if<uint8_t>(&f)) w->WriteUInt8(*v);
            else if (auto* v = std::get_if<uint16_t>(&f)) w->WriteUInt16(*v);
            else if (auto* v = std::get_if<int32_t>(&f)) w->WriteInt32(*v);
            else if (auto* v = std::get_if<float>(&f)) w->WriteFloat32(*v);
            else if (auto* v = std::get_if<uint64_t>(&f)) w->WriteUInt64(*v);
            else if (std::holds_alternative<double>(f)) FAIL() << "the writer has no f64";
            else if (auto* v = std::get_if<std::string>(&f)) w->WriteString(*v);
            else if (auto* v = std::get_if<Blob>(&f)) w->WriteBlob(v->bytes.data(), v->bytes.size());
        }
    }
    // Uses each entry of `fields` for its kind and ignores its value. A value is appended only
    // once its read has come back, so after a failed read `got` holds just the fields before it.
    void Read(ZumiPackReader& r) override {
        for (const Field& f : fields) {
            if (std::holds_alternative<uint8_t>(f)) got.emplace_back(r.ReadUInt8());
            else if (std::holds_alternative<uint16_t>(f)) got.emplace_back(r.ReadUInt16());
            else if (std::holds_alternative<int32_t>(f)) got.emplace_back(r.ReadInt32());
            else if (std::holds_alternative<float>(f)) got.emplace_back(r.ReadFloat32());
            else if (std::holds_alternative<uint64_t>(f)) got.emplace_back(r.ReadUInt64());
            else if (std::holds_alternative<double>(f)) got.emplace_back(r.ReadFloat64());
            else if (std::holds_alternative<std::string>(f)) {
                // Preset so that a read which leaves the string untouched shows up as a mismatch,
                // even where an empty string is expected.
                std::string s = "unset";
                r.ReadData(s);
                got.emplace_back(s);
            } else {
                const uint8_t* p = nullptr;
                uint16_t n = 0;
                // The reader hands back a pointer and a length instead of filling a buffer, so the
                // bytes are copied into `got` at once.
                r.ReadData(p, n);
                lastBlob = p;
                got.emplace_back(Blob{std::vector<uint8_t>(p, p + n)});
            }
        }
    }

    uint8_t channel_;
    uint16_t opcode_;
    std::vector<Field> fields;
    std::vector<Field> got;
    // Kept for comparing addresses, which shows whether the reader pointed into the message or
    // into a copy. It owns nothing and must not be followed once the message or the pack is gone.
    const uint8_t* lastBlob = nullptr;
};

std::shared_ptr<PackBuffer> Write(ZumiPackData& pack) {
    auto buffer = MakePackBuffer();
    ZumiPackData::WriteTo(pack, buffer);
    return buffer;
}

// Keeps the payload of the chunks and drops their headers: the 20-byte chunk of a pack with one
// int32 becomes 7 bytes, 4 of data and 3 of trailer.
std::vector<uint8_t> WireBytes(ZumiPackData& pack) { return *Write(pack)->ToBytes(); }

// Takes wire bytes without chunk headers, unlike FromBytes(), which is given one chunk with its
// header or one datagram. There is no transport, and the sender is 0.
std::unique_ptr<ZumiMessage> Received(const std::vector<uint8_t>& bytes) {
    return ZumiMessage::FromPackBytes(nullptr, 0, bytes.data(), bytes.size());
}

// One chunk as the receiver synthesises it, holding `payload`.
std::vector<uint8_t> ReceivedChunk(const uint8_t* payload, size_t count) {
    std::vector<uint8_t> chunk = Hex("FF 00 FB FA 00 00 00 00 00 00 00 00 00");
    // Fills only the length field in bits 12 to 21, header included: 5 payload bytes give 18 <<
    // 12. Ten bits hold at most 1023, so `count` must not exceed 1010.
    const uint32_t word = uint32_t(count + 13) << 12;
    // The length word sits at offset 8. The copy uses the machine's byte order, so this helper
    // expects a little-endian host.
    std::memcpy(chunk.data() + 8, &word, 4);
    chunk.insert(chunk.end(), payload, payload + count);
    return chunk;
}

// The wire bytes cut into received chunks at the given offsets.
std::unique_ptr<ZumiMessage> CutAt(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts) {
    // The offsets must ascend and stay within the bytes, because end - start is unsigned. Two cuts
    // make three chunks: 40 bytes cut at {10, 20} give 10, 10 and 20. Equal cuts put an empty
    // chunk between them.
    std::unique_ptr<ZumiMessage> first;
    size_t start = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : bytes.size();
        const auto chunk = ReceivedChunk(bytes.data() + start, end - start);
        auto message = ZumiMessage::FromBytes(chunk.data(), chunk.size());
        // Later chunks are handed over to the first message, the one callers read the whole chain
        // through.
        if (first) first->Chain(std::move(message));
        else first = std::move(message);
        start = end;
    }
    return first;
}

// The sender's chunks as the legacy connection delivers them, chained.
std::unique_ptr<ZumiMessage> FromWriterChunks(const PackBuffer& buffer) {
    std::unique_ptr<ZumiMessage> first;
    for (size_t i = 0; i < buffer.ChunkCount(); ++i) {
        const auto& chunk = buffer.ChunkAt(i);
        auto message = ZumiMessage::FromBytes(chunk.bytes.data(), chunk.length);
        if (first) first->Chain(std::move(message));
        else first = std::move(message);
    }
    return first;
}

// A pack to read into: same kinds of fields, but `got` is empty and lastBlob null. The acknowledge
// setting is not carried over.
FieldPack Empty(const FieldPack& like) { return FieldPack(like.channel_, like.opcode_, like.fields); }

}  // namespace

TEST(PackFormat, WorkedExampleChunkAndWireBytes) {
    FieldPack pack(127, 1, {int32_t(5)});
    const auto buffer = Write(pack);
    ASSERT_EQ(buffer->ChunkCount(), 1u);
    const auto& chunk = buffer->ChunkAt(0);
    // Offset 8 holds 00 40 01 05, the word 0x05014000. Bits 12 to 21 and bits 22 to 31 both give
    // 20, the size of the whole chunk. The payload starts at offset 13 with the int32 5, followed
    // by channel 7F and opcode 01 00.
    EXPECT_EQ(ToHex(chunk.bytes.data(), chunk.length),
              "FF 00 FB FA 00 00 00 00 00 40 01 05 00 05 00 00 00 7F 01 00");
    EXPECT_EQ(buffer->Total(), 20);
    EXPECT_EQ(ToHex(*buffer->ToBytes()), "05 00 00 00 7F 01 00");
}

TEST(PackFormat, GoldenWireBytes) {
    struct Case {
        const char* name;
        uint8_t channel;
        uint16_t opcode;
        std::vector<Field> fields;
        bool ack;
        const char* wire;
    };
    ProtobufPackData envelope;
    envelope.data = std::string("\x08\x05\x12\x06\x52\x04\x08\x01\x10\x01", 10);
    // Strings and blobs start with a 16-bit length. A string's terminator is not counted in it, so
    // "ab" is 02 00 61 62 00, and an empty string is the length alone, without a terminator.
    const std::vector<Case> cases = {
        {"status 0x0B", 127, 1, {int32_t(0x0B)}, false, "0B 00 00 00 7F 01 00"},
        {"no fields", 127, 9, {}, false, "7F 09 00"},
        {"acknowledged control", 127, 1, {int32_t(1)}, true, "01 00 00 00 FF 01 00"},
        {"empty string", 22, 2, {std::string()}, false, "00 00 16 02 00"},
        {"string ab", 22, 2, {std::string("ab")}, false, "02 00 61 62 00 16 02 00"},
        {"empty blob", 127, 401, {Blob{}}, false, "00 00 7F 91 01"},
        {"u64 low word first", 127, 251, {uint64_t(0x1122334455667788)}, false, "88 77 66 55 44 33 22 11 7F FB 00"},
        {"mixed", 51, 7, {uint8_t(1), uint16_t(0x0203), float(1.0f)}, false, "01 03 02 00 00 80 3F 33 07 00"},
    };
    for (const auto& c : cases) {
        FieldPack pack(c.channel, c.opcode, c.fields);
        // Changes nothing but the top bit of the channel byte: 7F becomes FF.
        pack.SetAck(c.ack);
        EXPECT_EQ(ToHex(WireBytes(pack)), c.wire) << c.name;
    }
    // The envelope has a 32-bit length, not the 16-bit one of strings and blobs: 0A 00 00 00
    // counts its ten bytes. The trailer is channel 61 and opcode 1.
    EXPECT_EQ(ToHex(WireBytes(envelope)), "0A 00 00 00 08 05 12 06 52 04 08 01 10 01 3D 01 00");
}

TEST(PackFormat, EmptyPackIsOneSixteenByteChunk) {
    FieldPack pack(127, 9, {});
    const auto buffer = Write(pack);
    ASSERT_EQ(buffer->ChunkCount(), 1u);
    // 13 header bytes and 3 trailer bytes: a pack without fields still needs a chunk for its
    // trailer.
    EXPECT_EQ(buffer->ChunkAt(0).length, 16);
    EXPECT_EQ(buffer->Total(), 16);
}

// Every chunk stays within 530 bytes with both length fields equal to its size, the payload
// equals total - 13, and the trailer sits whole at the end of the last chunk.
TEST(PackFormat, ChunkingInvariantsOverBlobSizes) {
    // Steps by 1 up to 1100 so that every size around the first two chunk ends is tried. After the
    // u8 and the blob's u16 length, 514 blob bytes fill the first chunk and 1031 the second. The
    // coarser steps go on into a fourth chunk.
    for (size_t n = 0; n <= 1600; n += (n < 1100 ? 1 : 37)) {
        FieldPack pack(22, 5, {uint8_t(9), Blob{std::vector<uint8_t>(n, 0xAB)}});
        const auto buffer = Write(pack);
        size_t payload = 0;
        for (size_t i = 0; i < buffer->ChunkCount(); ++i) {
            const auto& c = buffer->ChunkAt(i);
            ASSERT_GE(c.length, 13) << n;
            ASSERT_LE(c.length, 530) << n;
            uint32_t word;
            std::memcpy(&word, c.bytes.data() + 8, 4);
            ASSERT_EQ((word >> 12) & 0x3FF, c.length) << n;
            ASSERT_EQ(word >> 22, c.length) << n;
            ASSERT_EQ(ToHex(c.bytes.data(), 4), "FF 00 FB FA");
            payload += c.length - 13;
        }
        // Total() counts one header however many chunks there are, so it is not the sum of their
        // lengths. For n = 600 the payload is 1 + 2 + 600 + 3 = 606 bytes in two chunks, and the
        // total is 619.
        ASSERT_EQ(payload, size_t(buffer->Total()) - 13) << n;
        ASSERT_EQ(buffer->ToBytes()->size(), payload) << n;
        const auto& last = buffer->ChunkAt(buffer->ChunkCount() - 1);
        // One header and one whole trailer, the least a last chunk can hold when the trailer is
        // never split.
        ASSERT_GE(last.length, 16) << n;
        ASSERT_EQ(ToHex(last.bytes.data() + last.length - 3, 3), "16 05 00") << n;
    }
}

TEST(PackFormat, TrailerGetsNewChunkWhenRoomBelowThree) {
    // 517 payload bytes per chunk: u16 + blob of k bytes leaves 515 - k.
    for (size_t left : {0, 1, 2, 3}) {
        FieldPack pack(22, 5, {Blob{std::vector<uint8_t>(515 - left, 1)}});
        const auto buffer = Write(pack);
        // With left = 2 the first chunk ends at 528 bytes and the trailer opens a second one; with
        // left = 3 it fills the first to exactly 530.
        if (left < 3) {
            ASSERT_EQ(buffer->ChunkCount(), 2u) << left;
            EXPECT_EQ(buffer->ChunkAt(1).length, 16) << left;
            EXPECT_EQ(buffer->ChunkAt(0).length, 530 - left) << left;
        } else {
            EXPECT_EQ(buffer->ChunkCount(), 1u);
        }
    }
    // A fixed-width field that does not fit starts the next chunk instead of splitting.
    FieldPack pack(22, 5, {Blob{std::vector<uint8_t>(513, 1)}, uint64_t(7)});
    const auto buffer = Write(pack);
    ASSERT_EQ(buffer->ChunkCount(), 2u);
    // The blob and its length take 515 of 517 payload bytes. The two left over stay unused, and
    // the u64 moves on whole.
    EXPECT_EQ(buffer->ChunkAt(0).length, 13 + 515);
    EXPECT_EQ(buffer->ChunkAt(1).length, 13 + 8 + 3);
}

TEST(PackFormat, SixHundredByteBlobAcrossWriterChunks) {
    std::vector<uint8_t> bytes(600);
    // 7 shares no factor with 256, so all 256 byte values pass before the pattern repeats, and a
    // lost or shifted byte shows in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    FieldPack pack(22, 3, {Blob{bytes}});
    const auto buffer = Write(pack);
    ASSERT_EQ(buffer->ChunkCount(), 2u);
    EXPECT_EQ(buffer->ChunkAt(0).length, 530);  // 2 length bytes and 515 data bytes
    EXPECT_EQ(buffer->ChunkAt(1).length, 13 + 85 + 3);

    // Over the legacy chunks the blob spans two chunks and is copied into the pack.
    const auto legacy = FromWriterChunks(*buffer);
    FieldPack split = Empty(pack);
    ASSERT_TRUE(ZumiPackData::ReadFrom(split, *legacy));
    EXPECT_EQ(split.got, pack.fields);
    EXPECT_FALSE(split.lastBlob >= legacy->Data() && split.lastBlob < legacy->Data() + legacy->Length());

    // Received as one byte string it lies in one chunk and is not copied.
    const auto message = Received(*buffer->ToBytes());
    FieldPack whole = Empty(pack);
    ASSERT_TRUE(ZumiPackData::ReadFrom(whole, *message));
    EXPECT_EQ(whole.got, pack.fields);
    // The blob follows its two length bytes, so a pointer that was not copied is the chunk's
    // payload plus 2. It is good only while the message lives.
    EXPECT_EQ(whole.lastBlob, message->GetChunkPayload(0) + 2);
}

TEST(PackFormat, WritesPastSixteenBitsThrowAndWriteNothing) {
    FieldPack atLimit(22, 1, {Blob{std::vector<uint8_t>(65517)}});  // 13 + 2 + 65517 + 3 = 65535
    EXPECT_EQ(Write(atLimit)->Total(), 65535);
    FieldPack over(22, 1, {Blob{std::vector<uint8_t>(65518)}});
    EXPECT_THROW(Write(over), std::overflow_error);

    auto buffer = MakePackBuffer();
    buffer->AddChunk();
    // The pointer leads to a single byte, so the length has to be refused before any data is read.
    // A 16-bit length ends at 65535.
    EXPECT_THROW(buffer->WriteBlob("", 65536), std::overflow_error);
    EXPECT_THROW(buffer->WriteString(std::string(70000, 'x')), std::overflow_error);
    // 13 is the bare header of the added chunk: a refused write leaves neither a length prefix nor
    // part of the data behind.
    EXPECT_EQ(buffer->Total(), 13);
    EXPECT_EQ(buffer->ChunkAt(0).length, 13);
}

TEST(PackReceive, CutsIntoPiecesOf1010Bytes) {
    // 1010 payload bytes and a 13-byte header make 1023, the most a ten-bit length field can hold.
    // 1011 bytes leave one byte for a second chunk, and 2100 leave 80 for a third.
    for (size_t payload : {1010u, 1011u, 2100u}) {
        std::vector<uint8_t> bytes(payload - 3, 0x55);
        bytes.insert(bytes.end(), {0x2B, 0x34, 0x12});
        const auto message = Received(bytes);
        ASSERT_TRUE(message);
        const size_t chunks = (payload + 1009) / 1010;
        // A message that stands alone reports a chain length of 0, not 1.
        EXPECT_EQ(message->ChainLength(), chunks == 1 ? 0 : chunks) << payload;
        EXPECT_EQ(message->Kind(), kZumiMessageKindReceived);
        const auto lastSpan = message->ChunkPayloadSpan(chunks - 1);
        ASSERT_TRUE(lastSpan);
        EXPECT_EQ(lastSpan->size(), payload - (chunks - 1) * 1010) << payload;
        // With 1011 bytes the cut runs through the trailer: 2B 34 ends the first chunk and 12 lies
        // alone in the second, so the command has to be gathered from both.
        const auto command = message->GetCommandAndOpcode();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->first, 0x2B);
        EXPECT_EQ(command->second, 0x1234);
    }
}

TEST(PackReceive, ByteStringsLongerThanAnyPackAreDropped) {
    // The longest pack a writer makes: a 16-bit total of one header, the blob and the trailer.
    FieldPack pack(51, 0x0102, {Blob{std::vector<uint8_t>(65535 - 13 - 2 - 3, 0x5A)}});
    std::vector<uint8_t> bytes = WireBytes(pack);
    // The largest total, 65535, less the 13 header bytes that are not part of the wire form.
    ASSERT_EQ(bytes.size(), 65522u);
    {
        LogCapture log;
        const auto message = Received(bytes);
        ASSERT_TRUE(message);
        FieldPack read = Empty(pack);
        ASSERT_TRUE(ZumiPackData::ReadFrom(read, *message));
        EXPECT_EQ(read.got, pack.fields);
        EXPECT_FALSE(log.Has("longer than any pack"));
    }
    for (size_t extra : {1u, 200000u}) {
        // The extra bytes go in before the trailer, which stays well formed, so it is the size
        // that gets the data refused. One extra byte makes 65523, just past the limit.
        std::vector<uint8_t> longer(bytes.begin(), bytes.end() - 3);
        longer.insert(longer.end(), extra, 0x5A);
        longer.insert(longer.end(), bytes.end() - 3, bytes.end());
        LogCapture log;
        EXPECT_FALSE(Received(longer)) << extra;
        EXPECT_TRUE(log.Has("Dropped network data of " + std::to_string(longer.size()) + " bytes: longer than any pack"))
            << log.Text();
    }
}

// Whatever the receiver's cuts, the fields read back whole, fixed-width ones included.
TEST(PackReceive, ReadsBackAtEveryCut) {
    FieldPack pack(51, 0x0102,
                   {uint8_t(0xA1), uint16_t(0xB2C3), int32_t(-5), std::string("cut"), uint64_t(0x0102030405060708),
                    float(2.5f), Blob{{1, 2, 3, 4, 5}}});
    const auto bytes = WireBytes(pack);
    // The wire form has 35 bytes, which makes 629 divisions. Equal a and b give an empty middle
    // chunk, and b at the end means a single cut.
    for (size_t a = 1; a < bytes.size(); ++a) {
        for (size_t b = a; b <= bytes.size(); ++b) {
            const auto message = b < bytes.size() ? CutAt(bytes, {a, b}) : CutAt(bytes, {a});
            // Cuts at 33 and 34 put each of the three trailer bytes into a chunk of its own, and
            // the command must still be found.
            const auto command = message->GetCommandAndOpcode();
            ASSERT_TRUE(command) << a << "," << b;
            EXPECT_EQ(command->first, 51);
            EXPECT_EQ(command->second, 0x0102);
            FieldPack read = Empty(pack);
            ASSERT_TRUE(ZumiPackData::ReadFrom(read, *message)) << a << "," << b;
            ASSERT_EQ(read.got, pack.fields) << a << "," << b;
        }
    }
}

// Each malformed input is refused with its report, and a pack keeps the fields read before.
TEST(PackReceive, ReaderFailuresAreReported) {
    struct Case {
        const char* fixture;
        std::vector<Field> fields;
        size_t fieldsKept;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"packs/pack_notify_missing_index.bin", {int32_t(0), uint16_t(0)}, 1, "ZumiPackReader - ReadData exception"},
        {"packs/pack_string_length_past_end.bin", {std::string()}, 0, "Network data is corrupted"},
        {"packs/pack_string_no_room_for_terminator.bin", {std::string()}, 0, "Network data is corrupted"},
        {"packs/pack_blob_length_past_end.bin", {Blob{}}, 0, "Network data is corrupted"},
        {"packs/pack_protobuf_length_cut.bin", {uint16_t(0), uint8_t(0)}, 1, "ZumiPackReader - ReadData exception"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const auto message = Received(Fixture(c.fixture));
        // The damage lies inside the payload, so the message is built and the fault appears only
        // when the fields are read.
        ASSERT_TRUE(message) << c.fixture;
        // Channel and opcode need not match the message for a read. In the last case the trailer
        // says 61 and 1, yet the u16 is read; the u8 after it is refused, not taken from the
        // trailer.
        FieldPack pack(0, 0, c.fields);
        EXPECT_FALSE(ZumiPackData::ReadFrom(pack, *message)) << c.fixture;
        EXPECT_EQ(pack.got.size(), c.fieldsKept) << c.fixture;
        EXPECT_TRUE(log.Has(c.log)) << c.fixture << "\n" << log.Text();
    }
}

TEST(PackReceive, MalformedChunksAndShortDataAreDropped) {
    struct Case {
        const char* fixture;
        bool messageBuilt;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"packs/chunk_header_truncated.bin", false, "too short for its chunk header"},
        {"packs/chunk_length_field_past_data.bin", true, "corrupted chunk header"},
        {"packs/chunk_length_field_below_header.bin", true, "corrupted chunk header"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const auto bytes = Fixture(c.fixture);
        const auto message = ZumiMessage::FromBytes(bytes.data(), bytes.size());
        ASSERT_EQ(bool(message), c.messageBuilt) << c.fixture;
        // Having a message is no sign of good data: a complete header with a bad length field
        // still makes one. The accessors then answer with empty results, and ReadFrom() returns
        // false.
        if (message) {
            EXPECT_FALSE(message->GetCommandAndOpcode()) << c.fixture;
            EXPECT_FALSE(message->GetRouteChannel()) << c.fixture;
            FieldPack pack(0, 0, {uint8_t(0)});
            EXPECT_FALSE(ZumiPackData::ReadFrom(pack, *message)) << c.fixture;
            EXPECT_TRUE(log.Has("Corrupted buffer")) << c.fixture;
        }
        EXPECT_TRUE(log.Has(c.log)) << c.fixture << "\n" << log.Text();
    }

    LogCapture log;
    const auto tooShort = Fixture("packs/pack_too_short_for_trailer.bin");
    EXPECT_FALSE(ZumiMessage::FromPackBytes(nullptr, 0, tooShort.data(), tooShort.size()));
    EXPECT_TRUE(log.Has("too short for its trailer"));
    EXPECT_FALSE(ZumiMessage::FromBytes(tooShort.data(), 0));
    std::vector<uint8_t> huge(2573, 1);
    EXPECT_FALSE(ZumiMessage::FromBytes(huge.data(), huge.size()));
    // 2572 bytes is the longest input that is accepted; one byte more is refused, and so is empty
    // input.
    EXPECT_TRUE(ZumiMessage::FromBytes(huge.data(), 2572));

    // A chain with a chunk missing from its middle cannot be read.
    std::vector<uint8_t> bytes(40, 3);
    auto message = CutAt(bytes, {10, 20});
    // Bytes 8 to 11 are 00 00 10 00, the word 0x00100000; shifted right by 12 that is 256, while
    // the chunk has only 13 bytes.
    std::vector<uint8_t> bogus = Hex("FF 00 FB FA 00 00 00 00 00 00 10 00 00");  // length field 256
    // The bad chunk is added after three sound ones. The u8 asked for lies in the first, yet the
    // read is refused: one corrupted chunk makes the whole chain unreadable.
    message->Chain(ZumiMessage::FromBytes(bogus.data(), bogus.size()));
    FieldPack pack(0, 0, {uint8_t(0)});
    EXPECT_FALSE(ZumiPackData::ReadFrom(pack, *message));
}

// 255 is the acknowledged control channel; 126 wraps a pack whose channel is payload byte 2.
TEST(PackReceive, RouteChannels) {
    FieldPack control(127, 1, {int32_t(1)});
    control.SetAck(true);
    EXPECT_EQ(Received(WireBytes(control))->GetRouteChannel(), std::optional<uint8_t>(255));

    // A pack has its own channel in the trailer, 7E here, while a datagram has it in the first
    // byte. The wrapped channel is at offset 2 in both.
    const auto wrapped = Received(Hex("01 02 16 04 7E 05 00"));
    EXPECT_EQ(wrapped->GetRouteChannel(), std::optional<uint8_t>(0x16));
    const auto datagram = Hex("7E 00 33 09");
    EXPECT_EQ(ZumiMessage::FromBytes(datagram.data(), datagram.size())->GetRouteChannel(),
              std::optional<uint8_t>(0x33));

    LogCapture log;
    const auto shortWrap = Fixture("packs/datagram_wrapped_too_short.bin");
    EXPECT_FALSE(ZumiMessage::FromBytes(shortWrap.data(), shortWrap.size())->GetRouteChannel());
    EXPECT_TRUE(log.Has("wrapped pack too short"));
}

TEST(PackReceive, MessageText) {
    char text[96];
    Received(Hex("05 00 00 00 7F 01 00"))->ToString(text, sizeof text);
    EXPECT_STREQ(text, "Message: 127 1");

    const auto shortDatagram = Hex("07 01 02");
    const auto small = ZumiMessage::FromBytes(shortDatagram.data(), shortDatagram.size());
    // Input that lacks the FF 00 FB FA marker is taken as a datagram: c is its first byte and s
    // its size. o comes from offset 8, so three bytes leave it 0, while the 13 bytes used next
    // give 2A, which is 42.
    small->ToString(text, sizeof text);
    EXPECT_STREQ(text, "Message: 612 format (c = 7, o = 0, s = 3)");
    EXPECT_EQ(small->GetCommandAndOpcode(), std::make_optional(std::make_pair(uint8_t(7), uint16_t(0))));

    const auto longDatagram = Hex("09 00 00 00 00 00 00 00 2A 00 00 00 01");
    ZumiMessage::FromBytes(longDatagram.data(), longDatagram.size())->ToString(text, sizeof text);
    EXPECT_STREQ(text, "Message: 612 format (c = 9, o = 42, s = 13)");

    // Eight characters have room for "Message" and the terminating null: the text is cut, but it
    // stays terminated.
    char tiny[8];
    Received(Hex("05 00 00 00 7F 01 00"))->ToString(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Message");
}

namespace {

// Counts the references still held and does nothing else when they reach zero, so it can live on
// the stack. `context` starts out null, and a test can set it later.
struct CountingTransport : ZumiTransportLocal {
    CountingTransport() : ZumiTransportLocal(nullptr) {}
    int refs = 0;
    std::shared_ptr<ConnectContextInterface> context;
    int AddRef() override { return ++refs; }
    int Release() override { return --refs; }
    std::shared_ptr<ConnectContextInterface> GetContext() override { return context; }
};

struct FixedContext : ZumiConnectionContextImpl {
    FixedContext() : ZumiConnectionContextImpl(77, "") {}
};

}  // namespace

TEST(PackReceive, ChainHoldsTransportAndSender) {
    CountingTransport transport;
    // Cut into 1010, 1010 and 480 bytes, so the chain has three chunks with indices 0 to 2.
    std::vector<uint8_t> bytes(2500, 1);
    {
        auto message = ZumiMessage::FromPackBytes(&transport, 42, bytes.data(), bytes.size());
        EXPECT_EQ(transport.refs, 3);  // one per chunk
        EXPECT_EQ(message->GetSenderUID(), 42u);
        transport.context = std::make_shared<FixedContext>();
        // The context is asked at the time of the call: without one the uid given at construction,
        // 42, is the answer, and once there is one its 77 takes over.
        EXPECT_EQ(message->GetSenderUID(), 77u);
        EXPECT_EQ(message->GetChunkPayload(3), nullptr);
    }
    // Destroying the head gives back the references of the whole chain. The transport is declared
    // outside the block because it must outlive the message.
    EXPECT_EQ(transport.refs, 0);
}
