#pragma once
// Everything queued on the network, and the received message (one chunk or a whole pack).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Network/ZumiNetUID.h"
#include "Network/ZumiTransportInterface.h"

class ZumiNetwork;
class ZumiNetInstr;

// The object that consumes finished instructions (the network manager registers itself).
class ZumiNetInstrReader {
public:
    virtual ~ZumiNetInstrReader() = default;
    virtual void OnRecvMessage(ZumiNetInstr* instruction) = 0;
};

class ZumiNetInstr {
public:
    explicit ZumiNetInstr(int kind = 0) : kind_(kind) {}
    virtual ~ZumiNetInstr() = default;
    virtual bool IsLocal() const { return false; }
    virtual bool IsMessage() const { return false; }
    virtual ZumiNetInstrReader* GetHandler(ZumiNetwork* network) { return nullptr; }
    virtual ZumiNetInstrReader* GetReceiver() { return nullptr; }
    virtual void ToString(char* buffer, size_t size) const;
    // The dynamic type name, ":" and KindText.
    std::string Describe() const;
    virtual std::string KindText() const;

    int Kind() const { return kind_; }
    void SetKind(int kind) { kind_ = kind; }

private:
    int kind_;
};

constexpr int kZumiMessageKindReceived = 1006;

class ZumiMessage : public ZumiNetInstr {
public:
    ZumiMessage() = default;
    ~ZumiMessage() override;
    ZumiMessage(const ZumiMessage&) = delete;
    ZumiMessage& operator=(const ZumiMessage&) = delete;

    // A message holding the bytes; none when there are none, more than a message holds, or a
    // chunk marker without room for its header.
    static std::unique_ptr<ZumiMessage> FromBytes(const uint8_t* bytes, size_t count);
    // Cuts received pack bytes into 1010-byte chunks behind synthesised headers and chains
    // them to the first. None for fewer bytes than a trailer.
    static std::unique_ptr<ZumiMessage> FromPackBytes(ZumiTransportInterface* transport, ZumiNetUID sender,
                                                      const uint8_t* bytes, size_t count);

    bool IsMessage() const override { return true; }
    ZumiNetInstrReader* GetReceiver() override;
    void ToString(char* buffer, size_t size) const override;

    // Where every message goes once read; empty until the network manager registers.
    static void SetReceiver(ZumiNetInstrReader* receiver);

    // Channel byte and opcode from the trailer (chunked form) or the first byte (single
    // datagram, opcode 0). None, logged once, when the chunks are corrupted or hold fewer
    // than three payload bytes.
    std::optional<std::pair<uint8_t, uint16_t>> GetCommandAndOpcode() const;
    // The channel a router dispatches on: the inner channel (payload byte 2) of a wrapped
    // pack on channel 126, else the channel byte. 255 stays 255, the acknowledged control
    // channel, which routers drop like 127. None when a needed byte is missing.
    std::optional<uint8_t> GetRouteChannel() const;

    // Payload (offset 13) of a chunk; null beyond the chain or for a chunk shorter than its header.
    const uint8_t* GetChunkPayload(size_t index) const;
    // The chunk's payload as far as its length field reaches, checked against the bytes held;
    // none when the chunk is missing or its length field is out of range.
    std::optional<std::span<const uint8_t>> ChunkPayloadSpan(size_t index) const;
    // 0 for a lone chunk, else every chunk including this one.
    size_t ChainLength() const { return rest_.empty() ? 0 : rest_.size() + 1; }
    const ZumiMessage* ChunkMessage(size_t index) const;
    // Appends a chunk message of the same pack (the first message owns it).
    void Chain(std::unique_ptr<ZumiMessage> next);
    bool IsChunked() const { return !data_.empty() && data_[0] == 0xFF; }

    const uint8_t* Data() const { return data_.data(); }
    size_t Length() const { return data_.size(); }

    ZumiTransportInterface* Transport() const { return transport_; }
    // Takes a reference on the new transport and drops the one on the old.
    void SetTransport(ZumiTransportInterface* transport);
    std::shared_ptr<ConnectContextInterface> GetConnectionContext() const;
    ZumiNetUID GetSenderUID() const;
    void SetSenderUID(ZumiNetUID uid) { sender_ = uid; }

private:
    std::vector<uint8_t> data_;
    std::vector<std::unique_ptr<ZumiMessage>> rest_;
    ZumiTransportInterface* transport_ = nullptr;
    ZumiNetUID sender_ = 0;
    mutable bool decoded_ = false;
    mutable std::optional<std::pair<uint8_t, uint16_t>> command_;
};
