#pragma once
// A UVC camera's pan, tilt and zoom through its V4L2 controls: absolute positions
// (*_ABSOLUTE), relative steps (*_RELATIVE) and start/stop speeds (PAN_SPEED, TILT_SPEED,
// ZOOM_CONTINUOUS). Device writes wait in a command list and go out one at a time, each
// followed by a busy time, so that a camera still moving is not flooded.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "MediaService/Inputs/zumiCameraControl.h"
#include "Platform/V4L2CameraControl.h"

class ZumiCameraControlUVC : public ZumiCameraControl {
public:
    // USB ids as four hex digits each; empty when the camera has none.
    struct UsbIds {
        std::string vendor, product;
    };
    // The most commands that wait: a peer's stream of steps must not grow the list without end.
    static constexpr size_t kMaxQueuedCommands = 32;

    bool InitializeImpl() override;
    void OnStop() override {}
    bool GetPanValue(float& value) override;
    bool GetTiltValue(float& value) override;
    bool GetZoomValue(float& value) override;
    void HomeImpl() override;
    void PanTiltAbsoluteImpl(std::optional<float> pan, std::optional<float> tilt) override;
    void PanTiltRelativeImpl(std::optional<float> panDelta, std::optional<float> tiltDelta) override;
    void ZoomAbsoluteImpl(float zoom) override;
    void ZoomRelativeImpl(float delta) override;
    void VelocityImpl(const PTZVelocityMap& velocities) override;

    void SendCommand(int32_t value, uint32_t control, uint32_t busyMs, bool coalesce);
    void processCommandList();
    size_t QueuedCommands();

    // 0.2 for 100 device steps or fewer, down to 0.03 for 5000 or more.
    static float SpeedForSteps(float min, float max, float step);

protected:
    ZumiCameraControlUVC(std::unique_ptr<zplat::v4l2::ControlDevice> device, UsbIds ids);
    friend class ZumiCameraControl;

    struct AxisControls {
        uint32_t absolute = 0, relative = 0, speed = 0;
        zplat::v4l2::ControlRange relativeRange, speedRange;
        bool hasSpeed = false;
    };
    AxisControls& Controls(EPTZMotion which);
    bool ReadValue(EPTZMotion which, float& value);
    bool ReadHere(EPTZMotion which, float& value);
    void InitCurrentState(EPTZMotion which, const char* name);
    void StepAxis(EPTZMotion which, float delta, uint32_t busyMs);

    std::unique_ptr<zplat::v4l2::ControlDevice> device_;
    AxisControls panControls_, tiltControls_, zoomControls_;
    std::recursive_mutex commandLock_;
    int32_t minCommandGapMs_ = 10;

private:
    struct CameraCommand {
        uint32_t control = 0;
        int32_t value = 0;
        uint32_t busyMs = 0;
    };
    uint32_t busyUntil_ = 0;
    std::deque<CameraCommand> commands_;
    bool processingScheduled_ = false;
};
