#pragma once
// The call-control packs peers exchange over their connection (channel 109, opcodes 21-28):
// call request, accept, reject, miss, repair request and confirm, hang-up and cancel. This
// client sends only the cancel; the others are read for peers that still send them.
#include <cstdint>
#include <string>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "Network/ZumiPackData.h"

// The audio/video parameters of a call pack; only the camera byte means anything here.
struct ZumiPackCliAVData {
    uint8_t param0 = 0;
    uint16_t param1 = 0;
    uint8_t hasCamera = 0;
    uint8_t param3 = 0;
};

enum ZumiPackCliOpcode : uint16_t {
    kPackCliCallRequest = 21,
    kPackCliCallAccept = 22,
    kPackCliCallReject = 23,
    kPackCliCallMiss = 24,
    kPackCliRepairRequest = 25,
    kPackCliRepairConfirm = 26,
    kPackCliCallHangup = 27,
    kPackCliCallCancel = 28,
};

// A pack with the call id pair: on the wire the sender's id first, then the receiver's.
class ZumiPackCliData : public ZumiPackData {
public:
    explicit ZumiPackCliData(uint16_t opcode) : opcode_(opcode) {}
    uint16_t Opcode() override { return opcode_; }
    uint8_t Channel() override;
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    ZumiCallId callId{0, 0};
    // The bytes ended before the fields did.
    bool cut = false;

protected:
    virtual void ReadFields(ZumiPackReader& reader);

private:
    uint16_t opcode_;
};

// A pack that also carries the audio/video parameters and a room name.
class ZumiPackCliCall : public ZumiPackCliData {
public:
    explicit ZumiPackCliCall(uint16_t opcode) : ZumiPackCliData(opcode) {}
    void Write(const ZumiPackWriter& writer) override;

    ZumiPackCliAVData av;
    std::string roomName;
    // The received message's length, from its first byte: the room name is read only past 50.
    size_t receivedLength = 0;

protected:
    void ReadFields(ZumiPackReader& reader) override;
};

class ZumiPackCliCallCancel : public ZumiPackCliData {
public:
    ZumiPackCliCallCancel() : ZumiPackCliData(kPackCliCallCancel) {}
};

// True for the opcodes whose pack carries the parameters and a room name.
inline bool IsCallPackOpcode(uint16_t opcode) {
    return opcode == kPackCliCallRequest || opcode == kPackCliCallAccept || opcode == kPackCliRepairRequest ||
           opcode == kPackCliRepairConfirm;
}
inline bool IsKnownCliOpcode(uint16_t opcode) { return opcode >= kPackCliCallRequest && opcode <= kPackCliCallCancel; }
