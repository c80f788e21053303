#pragma once
// Packs of the audio channel (11). Sound travels over WebRTC; the channel carries only a
// small statistics record that older peers send, read here and dropped.
#include <cstdint>

#include "Network/ZumiPackData.h"

constexpr uint8_t ZUMI_PACK_AUDIO_CHANNEL = 11;
constexpr uint16_t ZUMI_PACK_AUDIO_OP_STATS = 2;

class ZumiPackAudioData {
public:
    virtual ~ZumiPackAudioData() = default;
};

class ZumiPackAudioDataMisc : public ZumiPackAudioData, public ZumiPackData {
public:
    uint16_t Opcode() override { return ZUMI_PACK_AUDIO_OP_STATS; }
    uint8_t Channel() override { return ChannelWithAck(ZUMI_PACK_AUDIO_CHANNEL); }
    // Kind, then the length-prefixed record. A record that ends early is reported as a
    // broken invariant and the pack keeps what was read.
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t Kind = 0;
    uint16_t Length = 0;
    // In the message (one chunk) or in a buffer of the pack; null when Length is 0.
    const uint8_t* Data = nullptr;
};
