#pragma once
// One protobuf envelope as a pack on channel 61, for legacy connections.
#include <cstdint>
#include <string>

#include "Network/ZumiPackData.h"

class ProtobufPackData : public ZumiPackData {
public:
    enum Opcodes : uint16_t { OpEnvelope = 1 };

    // Lengths at or above this are refused unread, without allocating.
    static constexpr uint32_t kMaxEnvelopeLength = 0xFFFFF;

    uint16_t Opcode() override { return OpEnvelope; }
    uint8_t Channel() override { return ChannelWithAck(kZumiChannelProtobuf); }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    std::string data;  // the serialised envelope
};
