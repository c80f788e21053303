#pragma once
// Pan, tilt and zoom of a Linux camera through its V4L2 controls (the absolute positions,
// and the speed controls where the driver has them). A camera without any of the three
// position controls has no control. The ioctls go through one seam, so that a table of
// cameras stands in for devices this machine does not have.
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zplat::v4l2 {

struct ControlRange {
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
};

// VIDIOC_QUERYCTRL, VIDIOC_G_CTRL and VIDIOC_S_CTRL on one open device.
class ControlDevice {
public:
    virtual ~ControlDevice() = default;
    // The control's range; none when the driver lacks it, has it disabled or read-only.
    virtual std::optional<ControlRange> Query(uint32_t id) = 0;
    virtual std::optional<int32_t> Get(uint32_t id) = 0;
    virtual bool Set(uint32_t id, int32_t value) = 0;
    // One request to a control of a UVC extension unit (UVCIOC_CTRL_QUERY): `query` is a UVC
    // request code (UVC_SET_CUR, UVC_GET_INFO, ...); `data` goes out with a set and comes
    // back with a get, its size being the control's. 0 or the ioctl's errno; a device that is
    // not a UVC camera answers ENOTTY.
    virtual int UnitQuery(uint8_t unit, uint8_t selector, uint8_t query, std::vector<uint8_t>& data) {
        (void)unit, (void)selector, (void)query, (void)data;
        return ENOTTY;
    }
};

// The id of the extension unit whose code is `guid` (16 bytes as they stand in a UVC
// descriptor: the first three fields little-endian) among the video-control interface's
// descriptors in `descriptors` (the raw bytes of a USB device's sysfs "descriptors" file);
// none when the camera has no such unit.
std::optional<uint8_t> FindExtensionUnit(const std::vector<uint8_t>& descriptors, const uint8_t (&guid)[16]);

// The device node or link `path`, opened for its controls; null when it does not open.
std::unique_ptr<ControlDevice> OpenControlDevice(const std::string& path);

// The axes by the numbers the camera commands use.
enum class PtzAxis : int { Zoom = 1, Pan = 2, Tilt = 4 };

class CameraControl {
public:
    // Null when the device has none of pan, tilt and zoom.
    static std::shared_ptr<CameraControl> Create(std::unique_ptr<ControlDevice> device);

    bool HasAxis(PtzAxis axis) const;
    // Relative moves: a step of 1 is half the axis's range; positions stop at the range's ends.
    void StepPanTilt(std::optional<float> pan, std::optional<float> tilt);
    void StepZoom(float step);
    // Absolute positions, 0 to 1 over each axis's range.
    void SetPosition(std::optional<float> pan, std::optional<float> tilt, std::optional<float> zoom);
    // Continuous movement, -1 to 1 (0 stops), on an axis whose driver has a speed control.
    void SetSpeed(PtzAxis axis, float speed);
    // Whether every axis with a non-zero speed in `speeds` (by axis number) is there and not
    // already at the end of its range in that direction.
    bool CanMove(const std::map<int, float>& speeds);
    // The zoom position, 0 to 1 over its range; 0 without zoom.
    float ZoomFraction();
    // Every axis back to the driver's default position, movement stopped.
    void Reset();

private:
    struct Axis {
        uint32_t position = 0, speed = 0;
        ControlRange range;
        std::optional<ControlRange> speedRange;
    };
    explicit CameraControl(std::unique_ptr<ControlDevice> device) : device_(std::move(device)) {}
    const Axis* Find(PtzAxis axis) const;
    void MoveTo(const Axis& axis, double value);

    std::mutex lock_;
    std::unique_ptr<ControlDevice> device_;
    std::map<PtzAxis, Axis> axes_;
};

}  // namespace zplat::v4l2
