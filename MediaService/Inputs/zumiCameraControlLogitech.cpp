#include "MediaService/Inputs/zumiCameraControlLogitech.h"

#include <atomic>
#include <cmath>

#include "Tools/Debug/zumiLog.h"

ZumiCameraControlLogitech::ZumiCameraControlLogitech(std::unique_ptr<zplat::v4l2::ControlDevice> device, UsbIds ids,
                                                     std::vector<uint8_t> descriptors)
    : ZumiCameraControlUVC(std::move(device), std::move(ids)), descriptors_(std::move(descriptors)) {}

bool ZumiCameraControlLogitech::InitializeImpl() {
    if (!ZumiCameraControlUVC::InitializeImpl()) return false;
    // Pan by positions alone, with neither steps nor start/stop, is not a Logitech PTZ camera
    // this control drives.
    if (pan.absoluteNative && !pan.relativeNative && !panControls_.hasSpeed && !device_->Query(panControls_.relative))
        return false;
    // Start/stop pan and tilt where the camera has the speed controls.
    for (const auto& [which, name] : {std::pair{EPTZMotion::Pan, "pan"}, std::pair{EPTZMotion::Tilt, "tilt"}}) {
        PTZAxisState& a = Axis(which);
        if (!Controls(which).hasSpeed) continue;
        a.velocityNative = true;
        zumiLog(std::string("ZumiDSCameraControlLogitech supports start stop ") + name, 2);
        a.available = a.absoluteNative || a.relativeNative || a.velocityNative;
    }
    if (unit_.Open(device_.get(), descriptors_) == 0) {
        customHome = true;
        zumiLog("ZumiDSCameraControlLogitech support Logitech custom home", 2);
    }
    if (!(zoom.min == 0 && zoom.max == 0) && pan.available && tilt.available) {
        zumiLog("ZumiDSCameraControlLogitech supports using default UVC api to control pan and tilt", 2);
        return true;
    }
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        zumiLog("ZumiDSCameraControlLogitech digital pan, tilt and zoom (LP1) are not offered: they need the vendor's "
                "Windows driver",
                1);
    minCommandGapMs_ = 200;
    return pan.available && tilt.available;
}

void ZumiCameraControlLogitech::HomeImpl() {
    zumiLog("ZumiDSCameraControlLogitech::HomeImpl()", 2);
    if (customHome) {
        zumiLog("ZumiDSCameraControlLogitech::HomeImpl() WebcamExtension", 2);
        const uint8_t home[4] = {3, 0, 0, 0};
        if (unit_.SetProperty(home) == 0) {
            // The camera moved on its own: read where it is now.
            InitCurrentState(EPTZMotion::Pan, "pan");
            InitCurrentState(EPTZMotion::Tilt, "tilt");
            return;
        }
    }
    zumiLog("ZumiDSCameraControlLogitech::HomeImpl() default home", 2);
    std::lock_guard g(commandLock_);
    ZoomAbsoluteImpl(0);
    // An axis that takes positions is brought home by the motion task through its target; one
    // without is sent its position control's 0 where the device has that control.
    for (const EPTZMotion which : {EPTZMotion::Pan, EPTZMotion::Tilt}) {
        PTZAxisState& a = Axis(which);
        if (a.absoluteNative) continue;
        a.position = 0;
        if (device_->Query(Controls(which).absolute)) SendCommand(0, Controls(which).absolute, 200, false);
    }
    pan.target = 0;
    tilt.target = 0;
    zoom.target = zoom.position.load();
}

void ZumiCameraControlLogitech::VelocityImpl(const PTZVelocityMap& velocities) {
    std::lock_guard g(commandLock_);
    PTZVelocityMap rest;
    for (const auto& [which, v] : velocities) {
        if (which == EPTZMotion::Zoom) {
            rest[which] = v;
            continue;
        }
        PTZAxisState& a = Axis(which);
        if (!a.velocityNative || !std::isfinite(v)) continue;
        // The camera takes only the direction; the speed serves the position estimate.
        const int32_t direction = v > 0 ? 1 : (v < 0 ? -1 : 0);
        SendCommand(direction, Controls(which).speed, 100, false);
        a.commandedDirection = float(direction);
        if (v != 0) a.commandedSpeed = std::fabs(v);
    }
    // Zoom keeps the UVC way (a continuous zoom control), so an axis the camera drives only
    // by speed still moves.
    if (!rest.empty()) ZumiCameraControlUVC::VelocityImpl(rest);
}
