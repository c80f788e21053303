#pragma once
// The device that plays alert and test sounds: the playout half of the second audio device
// module, whose output is the alert mixer's mix. The file player and the file playback
// start and stop it through this interface; the engine set-up supplies the real one.
#include <cstdint>
#include <string>

class ZumiAlertPlayout {
public:
    virtual ~ZumiAlertPlayout() = default;
    virtual bool Initialized() const = 0;
    virtual int32_t Init() = 0;
    virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
    virtual bool PlayoutIsInitialized() const = 0;
    virtual int32_t InitPlayout() = 0;
    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual bool Playing() const = 0;
    // It plays on the sound server's default speaker (true when that is not known).
    virtual bool OnDefaultSpeaker() const { return true; }
};
