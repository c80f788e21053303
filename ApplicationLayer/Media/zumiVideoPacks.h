#pragma once
// Packs of the video channel (22, acknowledgements on 150): a peer's control of the feeds
// it receives from us, and the answers to it.
#include <cstdint>
#include <string>

#include "Network/ZumiPackData.h"

constexpr uint8_t kZumiChannelVideo = 22;

class ZumiPackVideoData : public ZumiPackData {
public:
    uint8_t Channel() override { return ChannelWithAck(kZumiChannelVideo); }
};

class ZumiPackVideoControl : public ZumiPackVideoData {
public:
    enum : uint16_t { OPCODE = 10 };
    enum : uint8_t { OP_GENERIC = 0, OP_EMPTY = 2, OP_VIDEO_STATE = 3 };
    void ClearFields();
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    // Ops other than these are read up to the reset byte and rejected by the receiver.
    bool IsKnownOp() const { return controlOp == OP_GENERIC || controlOp == OP_EMPTY || controlOp == OP_VIDEO_STATE; }

    uint8_t feedId = 0;
    uint8_t tag = 0;  // echoed in the acknowledgement
    uint8_t controlOp = 0;
    uint32_t controlSeq = 0;
    uint8_t reset = 0;
    // Op 0: carried as given, their meaning is the sending peer's.
    uint8_t a = 0, b = 0, c = 0;
    std::string data;
    uint16_t x = 0, y = 0;
    uint8_t tail = 0;
    // Op 3.
    uint8_t muted = 0;
};

struct VideoAck {
    enum EType : uint8_t { kMaxType = 7 };
    uint32_t value = 0;
    uint16_t first = 0, second = 0, third = 0;
    uint8_t type = 0;
};

class ZumiPackVideoAck : public ZumiPackVideoData, public VideoAck {
public:
    enum : uint16_t { OPCODE = 30 };
    ZumiPackVideoAck() { SetAck(true); }
    void ClearFields();
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    // std::invalid_argument("ackType") for a type above 7.
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
    uint8_t tag = 0;
};

class ZumiPackControlCheckRequest : public ZumiPackVideoData {
public:
    enum : uint16_t { OPCODE = 31 };
    ZumiPackControlCheckRequest() { SetAck(true); }
    void ClearFields() { feedId = 0, received = 0, expected = 0; }
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
    uint32_t received = 0;  // the control sequence that was discarded
    uint32_t expected = 0;  // last accepted + 1
};

class ZumiPackVideoRequestList : public ZumiPackVideoData {
public:
    enum : uint16_t { OPCODE = 34 };
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader&) override {}
    void Write(const ZumiPackWriter&) override {}
};
