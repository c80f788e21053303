#include "Network/ZumiPackReader.h"

#include <cstring>

#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/ZumiPackFormat.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"

namespace {

template <class T>
T LoadLE(const uint8_t* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(in[i]) << (8 * i);
    return T(value);
}

}  // namespace

ZumiPackReader::ZumiPackReader(ZumiPackData& pack, const ZumiMessage& message) : pack_(pack), message_(message) {
    // Every chunk is checked up front, so a read never walks past the bytes received.
    size_t payload = 0;
    const size_t chunks = message.ChainLength() == 0 ? 1 : message.ChainLength();
    bool intact = message.IsChunked();
    for (size_t i = 0; intact && i < chunks; ++i) {
        const auto span = message.ChunkPayloadSpan(i);
        if (span) payload += span->size();
        else intact = false;
    }
    if (!intact) {
        zumiLog("Corrupted buffer", 0);
        failed_ = true;
        return;
    }
    if (payload < kZumiPackTrailerSize) {
        zumiLog("Dropped network message: payload too short for its trailer", 0);
        failed_ = true;
        return;
    }
    fieldLeft_ = payload - kZumiPackTrailerSize;
    sequence_ = ZumiLoadU32(message.Data() + kZumiChunkSequenceOffset);
    EnterChunk(0);
    try {
        pack.Read(*this);
    } catch (const ReadDataError&) {
        ZUMI_ASSERT(0 && "ZumiPackReader - ReadData exception");
    }
}

bool ZumiPackReader::EnterChunk(size_t index) {
    const auto span = message_.ChunkPayloadSpan(index);
    if (!span) return false;
    index_ = index;
    position_ = span->data();
    chunkLeft_ = span->size();
    return true;
}

int ZumiPackReader::NextChunk() {
    if (!EnterChunk(index_ + 1)) {
        zumiLog("Corrupted buffer", 0);
        return -1;
    }
    return 0;
}

void ZumiPackReader::ThrowReadDataError() {
    failed_ = true;
    throw ReadDataError();
}

int ZumiPackReader::ReadBytes(void* destination, size_t count) {
    if (count > fieldLeft_) {
        failed_ = true;
        return -1;
    }
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        if (chunkLeft_ == 0 && NextChunk() != 0) {
            failed_ = true;
            return -1;
        }
        const size_t take = std::min(count, chunkLeft_);
        std::memcpy(out, position_, take);
        out += take;
        position_ += take;
        chunkLeft_ -= take;
        fieldLeft_ -= take;
        count -= take;
    }
    return 0;
}

void ZumiPackReader::ReadFixed(uint8_t* out, size_t width) {
    if (ReadBytes(out, width) != 0) ThrowReadDataError();
}

uint8_t ZumiPackReader::ReadUInt8() {
    uint8_t b[1];
    ReadFixed(b, sizeof b);
    return b[0];
}

uint16_t ZumiPackReader::ReadUInt16() {
    uint8_t b[2];
    ReadFixed(b, sizeof b);
    return LoadLE<uint16_t>(b);
}

int32_t ZumiPackReader::ReadInt32() { return int32_t(ReadUInt32()); }

uint32_t ZumiPackReader::ReadUInt32() {
    uint8_t b[4];
    ReadFixed(b, sizeof b);
    return LoadLE<uint32_t>(b);
}

float ZumiPackReader::ReadFloat32() {
    const uint32_t bits = ReadUInt32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t ZumiPackReader::ReadUInt64() {
    uint8_t b[8];
    ReadFixed(b, sizeof b);
    return LoadLE<uint64_t>(b);
}

double ZumiPackReader::ReadFloat64() {
    const uint64_t bits = ReadUInt64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void ZumiPackReader::ReadData(std::string& text) {
    uint16_t length = 0;
    try {
        length = ReadUInt16();
    } catch (const ReadDataError&) {
        ZUMI_ASSERT(0 && "ZumiPackReader::ReadData - ReadData exception. Raising exception.");
        text.clear();
        throw;
    }
    if (length == 0) {
        text.clear();
        return;
    }
    std::string bytes(size_t(length) + 1, '\0');
    if (ReadBytes(bytes.data(), bytes.size()) != 0) {
        zumiLog("Network data is corrupted", 0);
        text.clear();
        ThrowReadDataError();
    }
    bytes.pop_back();
    text = std::move(bytes);
}

void ZumiPackReader::ReadData(const uint8_t*& bytes, uint16_t& length) {
    try {
        length = ReadUInt16();
    } catch (const ReadDataError&) {
        ZUMI_ASSERT(0 && "ZumiPackReader::ReadData - ReadData exception. Raising exception.");
        bytes = nullptr;
        length = 0;
        throw;
    }
    if (length == 0) {
        bytes = nullptr;
        return;
    }
    if (length > fieldLeft_) {
        zumiLog("Network data is corrupted", 0);
        bytes = nullptr;
        length = 0;
        ThrowReadDataError();
    }
    if (chunkLeft_ >= length) {
        bytes = position_;
        position_ += length;
        chunkLeft_ -= length;
        fieldLeft_ -= length;
        return;
    }
    uint8_t* copy = pack_.AllocateOwned(length);
    if (ReadBytes(copy, length) != 0) {
        zumiLog("Network data is corrupted", 0);
        bytes = nullptr;
        length = 0;
        ThrowReadDataError();
    }
    bytes = copy;
}
