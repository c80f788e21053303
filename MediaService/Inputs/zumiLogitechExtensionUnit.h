#pragma once
// Logitech's extension unit of a UVC camera, {FFE52D21-8030-4E2C-82D9-F587D00540BD}: its
// control 2 takes a four-byte command (3 0 0 0 sends the camera home). The unit's id comes
// from the camera's USB descriptors; requests go through the device's UVC extension-unit
// query.
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/V4L2CameraControl.h"

class WebcamExtensionUnit {
public:
    // The unit's code as it stands in a UVC descriptor (first three fields little-endian).
    static const uint8_t kGuid[16];
    static constexpr uint8_t kHomeControl = 2;

    // Finds the unit in `descriptors` and asks it whether its home control can be set.
    // 0 when it can; otherwise an errno (ENOENT: the camera has no such unit) and the unit
    // stays closed. `device` must outlive the unit.
    int Open(zplat::v4l2::ControlDevice* device, const std::vector<uint8_t>& descriptors);
    void Close();
    // Writes the home control; EBADF while the unit is not open.
    int SetProperty(const uint8_t (&value)[4]);
    std::optional<uint8_t> Node() const { return node_; }

private:
    zplat::v4l2::ControlDevice* device_ = nullptr;
    std::optional<uint8_t> node_;
    int handleState_ = 0;  // -1 after a failed open
};
