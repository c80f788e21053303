#pragma once
// Typed binary records exchanged between peers, and the chunked buffer they are written into.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Network/ZumiPackFormat.h"

class ZumiMessage;
class ZumiPackReader;

// Writer state: a chain of chunks, each led by a 13-byte header. Fixed-width fields and the
// trailer never cross a chunk boundary; blobs and strings may.
class PackBuffer {
public:
    struct Chunk {
        std::array<uint8_t, kZumiWriterChunkSize> bytes{};
        uint16_t length = 0;  // header included
    };

    void AddChunk();

    // Each stores one little-endian value, starting a new chunk when it would not fit.
    // A total above 65535 throws std::overflow_error and writes nothing.
    int WriteUInt8(uint8_t value);
    int WriteUInt16(uint16_t value);
    int WriteInt32(int32_t value);
    int WriteFloat32(float value);
    int WriteUInt64(uint64_t value);
    // Raw bytes, continued into as many chunks as needed.
    void WriteData(const void* bytes, size_t count);
    // u16 length, then the bytes when there are any.
    void WriteBlob(const void* bytes, size_t count);
    // u16 length, then the characters and a terminating 0 when there are any.
    void WriteString(const std::string& text);

    // What the current connection sends: the payload of every chunk, in order.
    std::shared_ptr<std::vector<uint8_t>> ToBytes() const;

    uint8_t Channel() const { return channel_; }
    uint16_t Opcode() const { return opcode_; }
    uint16_t Total() const { return total_; }
    size_t ChunkCount() const { return chunks_.size(); }
    // The legacy connection fills sequence, index and flags in place before sending.
    Chunk& ChunkAt(size_t index) { return chunks_.at(index); }
    const Chunk& ChunkAt(size_t index) const { return chunks_.at(index); }
    size_t Room() const { return room_; }
    // Bytes written, every header included; 32 bits since headers push it past 65535.
    uint32_t Written() const { return written_; }

    int SendClass() const { return sendClass_; }
    void SetSendClass(int sendClass) { sendClass_ = sendClass; }
    int Flags() const { return flags_; }
    void SetFlags(int flags) { flags_ = flags; }

private:
    friend class ZumiPackData;

    void GrowTotal(size_t count);
    int WriteFixed(const uint8_t* bytes, size_t width);

    std::vector<Chunk> chunks_;
    uint8_t channel_ = 0;
    uint16_t opcode_ = 0;
    uint16_t total_ = kZumiChunkHeaderSize;
    size_t room_ = 0;
    uint32_t written_ = 0;
    int sendClass_ = 0;
    int flags_ = 0;
};

// Shared handle to the buffer being written; the sender keeps it after the write.
using ZumiPackWriter = std::shared_ptr<PackBuffer>;

std::shared_ptr<PackBuffer> MakePackBuffer();

// Base of every pack.
class ZumiPackData {
public:
    virtual ~ZumiPackData() = default;
    virtual uint16_t Opcode() = 0;
    virtual uint8_t Channel() = 0;
    virtual void Read(ZumiPackReader& reader) = 0;
    virtual void Write(const ZumiPackWriter& writer) = 0;

    // Writes the pack's fields and its trailer into a fresh buffer state.
    static void WriteTo(ZumiPackData& pack, const ZumiPackWriter& buffer);
    // Reads the pack from a received message. False when the bytes ran out or were
    // corrupted: the pack then holds only the fields read before the failure.
    static bool ReadFrom(ZumiPackData& pack, const ZumiMessage& message);

    bool Ack() const { return ack_ != 0; }
    void SetAck(bool ack) { ack_ = ack ? 1 : 0; }

    // A buffer freed with the pack, for blobs that had to be copied out of several chunks.
    uint8_t* AllocateOwned(size_t count);

protected:
    uint8_t ChannelWithAck(uint8_t channel) const { return ack_ ? uint8_t(channel | kZumiAckChannelBit) : channel; }

private:
    std::vector<std::unique_ptr<uint8_t[]>> owned_;
    uint8_t ack_ = 0;
};
