#pragma once
// Reads a pack's fields back from a received message, one chunk at a time. Every length is
// checked against the bytes received; fields stop where the trailer begins.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class ZumiMessage;
class ZumiPackData;

class ZumiPackReader {
public:
    class ReadDataError : public std::runtime_error {
    public:
        ReadDataError() : std::runtime_error("ReadData error") {}
    };

    // Reads the pack; a ReadDataError that leaves the pack's Read is caught and reported
    // through Failed(), the pack keeping the fields read before it.
    ZumiPackReader(ZumiPackData& pack, const ZumiMessage& message);

    // True once any read of this reader has failed, even when the pack caught the error.
    bool Failed() const { return failed_; }
    // Field bytes not read yet, over all remaining chunks.
    size_t BytesLeft() const { return fieldLeft_; }

    int NextChunk();

    // Fixed-width little-endian reads; a field cut in two by the receiver's chunking is
    // read whole. ReadDataError when the fields end first.
    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    float ReadFloat32();
    uint64_t ReadUInt64();
    double ReadFloat64();

    // Copies count bytes across chunks: 0, or -1 (nothing consumed) when they are not there.
    int ReadBytes(void* destination, size_t count);
    // String: u16 length, the characters and one terminating byte (dropped, whatever it is).
    void ReadData(std::string& text);
    // Blob: u16 length and the bytes. Points into the message when the bytes lie in the
    // current chunk (valid while the message lives), else into a buffer owned by the pack.
    void ReadData(const uint8_t*& bytes, uint16_t& length);

    [[noreturn]] void ThrowReadDataError();

private:
    bool EnterChunk(size_t index);
    void ReadFixed(uint8_t* out, size_t width);

    ZumiPackData& pack_;
    const ZumiMessage& message_;
    uint32_t sequence_ = 0;
    const uint8_t* position_ = nullptr;
    size_t chunkLeft_ = 0;
    size_t index_ = 0;
    size_t fieldLeft_ = 0;
    bool failed_ = false;
};
