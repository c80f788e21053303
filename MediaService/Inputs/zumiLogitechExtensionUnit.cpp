#include "MediaService/Inputs/zumiLogitechExtensionUnit.h"

#include <linux/usb/video.h>

#include <cerrno>

// {FFE52D21-8030-4E2C-82D9-F587D00540BD}
const uint8_t WebcamExtensionUnit::kGuid[16] = {0x21, 0x2d, 0xe5, 0xff, 0x30, 0x80, 0x2c, 0x4e,
                                                0x82, 0xd9, 0xf5, 0x87, 0xd0, 0x05, 0x40, 0xbd};

int WebcamExtensionUnit::Open(zplat::v4l2::ControlDevice* device, const std::vector<uint8_t>& descriptors) {
    Close();
    if (!device) {
        handleState_ = -1;
        return ENODEV;
    }
    const auto unit = zplat::v4l2::FindExtensionUnit(descriptors, kGuid);
    if (!unit) {
        handleState_ = -1;
        return ENOENT;
    }
    // The control's capabilities: bit 1 says it takes SET_CUR.
    std::vector<uint8_t> info(1, 0);
    const int result = device->UnitQuery(*unit, kHomeControl, UVC_GET_INFO, info);
    if (result != 0 || !(info[0] & 0x02)) {
        handleState_ = -1;
        return result != 0 ? result : EACCES;
    }
    device_ = device;
    node_ = unit;
    handleState_ = 0;
    return 0;
}

void WebcamExtensionUnit::Close() {
    device_ = nullptr;
    node_.reset();
}

int WebcamExtensionUnit::SetProperty(const uint8_t (&value)[4]) {
    if (!device_ || !node_ || handleState_ == -1) return EBADF;
    std::vector<uint8_t> data(value, value + 4);
    return device_->UnitQuery(*node_, kHomeControl, UVC_SET_CUR, data);
}
