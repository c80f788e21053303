#include "Network/ZumiPackData.h"

#include <cstring>

#include "Network/ZumiPackReader.h"
#include "Tools/Text/zumiNumericCast.h"

namespace {

template <class T>
void StoreLE(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = uint8_t(uint64_t(value) >> (8 * i));
}

}  // namespace

std::shared_ptr<PackBuffer> MakePackBuffer() { return std::make_shared<PackBuffer>(); }

void PackBuffer::AddChunk() {
    chunks_.emplace_back();
    Chunk& chunk = chunks_.back();
    ZumiInitChunkHeader(chunk.bytes.data());
    chunk.length = kZumiChunkHeaderSize;
    room_ = kZumiWriterChunkSize - kZumiChunkHeaderSize;
    written_ += kZumiChunkHeaderSize;
}

void PackBuffer::GrowTotal(size_t count) {
    // Checked before anything is stored, so a refused write leaves the buffer as it was.
    total_ = checked_numeric_cast<uint16_t>(size_t(total_) + count);
}

int PackBuffer::WriteFixed(const uint8_t* bytes, size_t width) {
    GrowTotal(width);
    if (chunks_.empty() || room_ < width) AddChunk();
    Chunk& chunk = chunks_.back();
    std::memcpy(chunk.bytes.data() + chunk.length, bytes, width);
    chunk.length = uint16_t(chunk.length + width);
    ZumiSetChunkLength(chunk.bytes.data(), chunk.length);
    room_ -= width;
    written_ += uint32_t(width);
    return 0;
}

int PackBuffer::WriteUInt8(uint8_t value) { return WriteFixed(&value, 1); }

int PackBuffer::WriteUInt16(uint16_t value) {
    uint8_t bytes[2];
    StoreLE(bytes, value);
    return WriteFixed(bytes, sizeof bytes);
}

int PackBuffer::WriteInt32(int32_t value) {
    uint8_t bytes[4];
    StoreLE(bytes, uint32_t(value));
    return WriteFixed(bytes, sizeof bytes);
}

int PackBuffer::WriteFloat32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t bytes[4];
    StoreLE(bytes, bits);
    return WriteFixed(bytes, sizeof bytes);
}

int PackBuffer::WriteUInt64(uint64_t value) {
    uint8_t bytes[8];
    StoreLE(bytes, value);
    return WriteFixed(bytes, sizeof bytes);
}

void PackBuffer::WriteData(const void* bytes, size_t count) {
    GrowTotal(count);
    if (chunks_.empty()) AddChunk();
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    while (count > room_) {
        Chunk& full = chunks_.back();
        if (room_ > 0) std::memcpy(full.bytes.data() + full.length, in, room_);
        in += room_;
        count -= room_;
        written_ += uint32_t(room_);
        full.length = kZumiWriterChunkSize;
        ZumiSetChunkLength(full.bytes.data(), full.length);
        AddChunk();
    }
    Chunk& chunk = chunks_.back();
    if (count > 0) std::memcpy(chunk.bytes.data() + chunk.length, in, count);
    chunk.length = uint16_t(chunk.length + count);
    ZumiSetChunkLength(chunk.bytes.data(), chunk.length);
    room_ -= count;
    written_ += uint32_t(count);
}

void PackBuffer::WriteBlob(const void* bytes, size_t count) {
    WriteUInt16(checked_numeric_cast<uint16_t>(count));
    if (count > 0) WriteData(bytes, count);
}

void PackBuffer::WriteString(const std::string& text) {
    WriteUInt16(checked_numeric_cast<uint16_t>(text.size()));
    if (!text.empty()) WriteData(text.c_str(), text.size() + 1);
}

std::shared_ptr<std::vector<uint8_t>> PackBuffer::ToBytes() const {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->reserve(total_ - kZumiChunkHeaderSize);
    for (const Chunk& chunk : chunks_)
        bytes->insert(bytes->end(), chunk.bytes.begin() + kZumiChunkHeaderSize, chunk.bytes.begin() + chunk.length);
    return bytes;
}

void ZumiPackData::WriteTo(ZumiPackData& pack, const ZumiPackWriter& buffer) {
    buffer->channel_ = pack.Channel();
    buffer->opcode_ = pack.Opcode();
    buffer->written_ = 0;
    buffer->AddChunk();
    pack.Write(buffer);
    // The trailer stays whole in the last chunk.
    if (buffer->room_ < kZumiPackTrailerSize) buffer->AddChunk();
    buffer->WriteUInt8(buffer->channel_);
    buffer->WriteUInt16(buffer->opcode_);
}

bool ZumiPackData::ReadFrom(ZumiPackData& pack, const ZumiMessage& message) {
    ZumiPackReader reader(pack, message);
    return !reader.Failed();
}

uint8_t* ZumiPackData::AllocateOwned(size_t count) {
    owned_.push_back(std::make_unique<uint8_t[]>(count));
    return owned_.back().get();
}
