#pragma once
// A Logitech camera (USB vendor 046d): the UVC control with start/stop pan and tilt through
// the speed controls, and home through Logitech's extension unit where the camera has it.
// Digital pan, tilt and zoom (Logitech's LP1 property set) exist only through the vendor's
// Windows driver and are not offered.
#include <vector>

#include "MediaService/Inputs/zumiCameraControlUVC.h"
#include "MediaService/Inputs/zumiLogitechExtensionUnit.h"

class ZumiCameraControlLogitech : public ZumiCameraControlUVC {
public:
    bool InitializeImpl() override;
    void HomeImpl() override;
    void VelocityImpl(const PTZVelocityMap& velocities) override;

    bool customHome = false;

protected:
    // `descriptors`: the raw USB descriptors of the camera (sysfs "descriptors"), where its
    // extension units are listed.
    ZumiCameraControlLogitech(std::unique_ptr<zplat::v4l2::ControlDevice> device, UsbIds ids,
                              std::vector<uint8_t> descriptors);
    friend class ZumiCameraControl;

private:
    std::vector<uint8_t> descriptors_;
    WebcamExtensionUnit unit_;
};
