#pragma once
// Packs of the camera channel (51, acknowledgements on 179): capability announcements and
// their acknowledgement, and the pan, tilt and zoom commands peers send each other.
#include <cstdint>

#include "Network/ZumiPackData.h"

constexpr uint8_t kZumiChannelCamera = 51;

class ZumiPackCameraData : public ZumiPackData {
public:
    uint8_t Channel() override { return ChannelWithAck(kZumiChannelCamera); }
};

class ZumiPackCameraNotifyCaps : public ZumiPackCameraData {
public:
    void ClearFields() { feedId = 0; capabilities = 0; sequence = 0; }
    enum : uint16_t { OPCODE = 10 };
    // Bit 0: the feed's camera can be panned, tilted and zoomed.
    enum : uint32_t { CAP_PTZ = 1 };
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
    uint32_t capabilities = 0;
    uint32_t sequence = 0;  // the reliable sender's number, copied in just before sending
};

class ZumiPackCameraNotifyCapsAck : public ZumiPackCameraData {
public:
    void ClearFields() { feedId = 0; sequence = 0; }
    enum : uint16_t { OPCODE = 11 };
    ZumiPackCameraNotifyCapsAck() { SetAck(true); }
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
    uint32_t sequence = 0;
};

class ZumiPackCameraPanTilt : public ZumiPackCameraData {
public:
    void ClearFields() { feedId = 0; pan = 0; tilt = 0; }
    enum : uint16_t { OPCODE = 20 };
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
    float pan = 0;  // applied by the receiver with its sign inverted
    float tilt = 0;
};

class ZumiPackCameraZoom : public ZumiPackCameraData {
public:
    void ClearFields() { feedId = 0; zoom = 0; }
    enum : uint16_t { OPCODE = 30 };
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;
    // The step the receiver applies: the wire value is in hundredths.
    float ZoomStep() const { return zoom / 100.0f; }

    uint8_t feedId = 0;
    float zoom = 0;
};

class ZumiPackCameraHome : public ZumiPackCameraData {
public:
    void ClearFields() { feedId = 0; }
    enum : uint16_t { OPCODE = 40 };
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
};

class ZumiPackCameraPanTiltZoomContinuous : public ZumiPackCameraData {
public:
    void ClearFields() { feedId = pan = tilt = zoom = active = 0; speed = 0; }
    enum : uint16_t { OPCODE = 50 };
    uint16_t Opcode() override { return OPCODE; }
    void Read(ZumiPackReader& reader) override;
    void Write(const ZumiPackWriter& writer) override;

    uint8_t feedId = 0;
    uint8_t pan = 0;
    uint8_t tilt = 0;  // used only when pan is 0
    uint8_t zoom = 0;  // used only when pan and tilt are 0
    int32_t speed = 0;
    uint8_t active = 0;
};
