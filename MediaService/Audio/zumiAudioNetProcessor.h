#pragma once
// The processor of the audio channel (11): statistics packs are read and dropped, other
// opcodes logged, so that older peers that still send them cause no harm. Once the audio
// service stops, everything is dropped unread.
#include <atomic>

#include "Network/ZumiNetProcessor.h"

class ZumiAudioNetProcessor : public ZumiNetProcessor {
public:
    ZumiAudioNetProcessor();
    ~ZumiAudioNetProcessor() override;
    ZumiNetInstrReader* Process(ZumiMessage* message) override;

    std::atomic<bool> Discard{false};
};
