#pragma once
// Wire constants of packs and their chunks, and the chunk header's fields.
#include <cstddef>
#include <cstdint>

constexpr size_t kZumiChunkHeaderSize = 13;
constexpr size_t kZumiWriterChunkSize = 530;    // header included
constexpr size_t kZumiReceivedPieceSize = 1010;  // payload of a chunk cut from received bytes
constexpr size_t kZumiMessageMaxData = 2572;
constexpr size_t kZumiPackTrailerSize = 3;       // channel byte and opcode
constexpr size_t kZumiPackMaxTotal = 65535;      // one header plus all payload and trailer bytes

constexpr uint8_t kZumiChunkMarker = 0xFF;
constexpr uint8_t kZumiChunkLastFlag = 0x04;

constexpr uint8_t kZumiAckChannelBit = 0x80;
constexpr uint8_t kZumiChannelProtobuf = 61;
constexpr uint8_t kZumiChannelCallControl = 109;
constexpr uint8_t kZumiChannelWrapped = 126;
constexpr uint8_t kZumiChannelControl = 127;

// Offsets inside the 13-byte chunk header.
constexpr size_t kZumiChunkMagicOffset = 2;
constexpr size_t kZumiChunkSequenceOffset = 4;
constexpr size_t kZumiChunkLengthWordOffset = 8;
constexpr size_t kZumiChunkFlagsOffset = 12;

inline uint32_t ZumiLoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void ZumiStoreU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bits 12..21 of the length word: the chunk length the pack reader uses.
inline uint32_t ZumiChunkLengthField(const uint8_t* header) {
    return (ZumiLoadU32(header + kZumiChunkLengthWordOffset) >> 12) & 0x3FF;
}

// Sets both length fields (bits 12..21 and 22..31), keeping the chunk index.
inline void ZumiSetChunkLength(uint8_t* header, uint32_t length) {
    const uint32_t word = ZumiLoadU32(header + kZumiChunkLengthWordOffset);
    ZumiStoreU32(header + kZumiChunkLengthWordOffset, (word & 0xFFF) | (length & 0x3FF) << 12 | (length & 0x3FF) << 22);
}

// A fresh header: marker, magic FB FA, sequence 0, index 0, flags 0, both lengths 13.
inline void ZumiInitChunkHeader(uint8_t* header) {
    header[0] = kZumiChunkMarker;
    header[1] = 0;
    header[2] = 0xFB;
    header[3] = 0xFA;
    ZumiStoreU32(header + kZumiChunkSequenceOffset, 0);
    ZumiStoreU32(header + kZumiChunkLengthWordOffset, 0);
    ZumiSetChunkLength(header, kZumiChunkHeaderSize);
    header[kZumiChunkFlagsOffset] = 0;
}
