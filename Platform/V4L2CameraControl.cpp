/*
 * Moves a camera's pan, tilt and zoom through V4L2 controls, and finds and queries UVC extension
 * units. CameraControl::Create probes the device once and stores each usable axis with its range
 * in axes_; later calls look an axis up with Find and scale fractions to the driver's units.
 * Position changes go through MoveTo, which fits them to the range, while speeds are written
 * directly. Public operations that touch the device hold lock_, so reading a position and writing
 * the new one are not interleaved with another call.
 */
#include "Platform/V4L2CameraControl.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zplat::v4l2 {

namespace {

// Repeats a call that a signal interrupted, so that an interruption is not reported as a refusal.
int ControlIoctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

class LinuxControlDevice final : public ControlDevice {
public:
    // Takes over the descriptor, which the destructor closes.
    explicit LinuxControlDevice(int fd) : fd_(fd) {}
    ~LinuxControlDevice() override { close(fd_); }

    std::optional<ControlRange> Query(uint32_t id) override {
        v4l2_queryctrl q{};
        q.id = id;
        // A disabled or read-only control counts as absent, since it cannot be used to move the
        // camera.
        if (ControlIoctl(fd_, VIDIOC_QUERYCTRL, &q) < 0 || (q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)))
            return std::nullopt;
        // The step is kept at 1 or more because MoveTo divides by it.
        return ControlRange{q.minimum, q.maximum, q.step > 0 ? q.step : 1, q.default_value};
    }
    std::optional<int32_t> Get(uint32_t id) override {
        v4l2_control c{};
        c.id = id;
        if (ControlIoctl(fd_, VIDIOC_G_CTRL, &c) < 0) return std::nullopt;
        return c.value;
    }
    bool Set(uint32_t id, int32_t value) override {
        v4l2_control c{};
        c.id = id;
        c.value = value;
        return ControlIoctl(fd_, VIDIOC_S_CTRL, &c) == 0;
    }
    int UnitQuery(uint8_t unit, uint8_t selector, uint8_t query, std::vector<uint8_t>& data) override {
        // The kernel structure holds the size in 16 bits, so a longer buffer would be cut short.
        // The vector's size sets the transfer length, and a reading query puts its answer in the
        // same vector. The result is 0 or an errno value.
        if (data.empty() || data.size() > 0xffff) return EINVAL;
        uvc_xu_control_query q{};
        q.unit = unit;
        q.selector = selector;
        q.query = query;
        q.size = uint16_t(data.size());
        q.data = data.data();
        return ControlIoctl(fd_, UVCIOC_CTRL_QUERY, &q) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

}  // namespace

std::optional<uint8_t> FindExtensionUnit(const std::vector<uint8_t>& d, const uint8_t (&guid)[16]) {
    // Standard descriptors one after another, each led by its length and type; the unit
    // descriptors follow the interface descriptor of the video-control interface.
    constexpr uint8_t kInterface = 0x04, kClassInterface = 0x24, kVideoClass = 0x0e, kVideoControl = 0x01;
    // Follows the interface most recently seen, so that a class-specific descriptor under another
    // interface, such as video streaming, is not taken for a unit.
    bool inVideoControl = false;
    for (size_t at = 0; at + 2 <= d.size();) {
        const size_t length = d[at];
        // A length below 2 cannot cover its own header, and 0 would keep the loop on the same
        // spot.
        if (length < 2 || at + length > d.size()) break;  // damaged: what follows cannot be framed
        const uint8_t type = d[at + 1];
        if (type == kInterface && length >= 9) {
            // Bytes 5 and 6 of an interface descriptor are its class and subclass. For the
            // extension unit below, 20 bytes are the least that hold four header bytes and the
            // 16-byte GUID; byte 3 is the unit's id, the number UnitQuery takes.
            inVideoControl = d[at + 5] == kVideoClass && d[at + 6] == kVideoControl;
        } else if (inVideoControl && type == kClassInterface && length >= 20 && d[at + 2] == UVC_VC_EXTENSION_UNIT &&
                   std::memcmp(&d[at + 4], guid, 16) == 0) {
            return d[at + 3];
        }
        at += length;
    }
    return std::nullopt;
}

std::unique_ptr<ControlDevice> OpenControlDevice(const std::string& path) {
    if (path.empty()) return nullptr;
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<LinuxControlDevice>(fd);
}

// Gives null for a null device, and also when no axis can move, so an existing object has at least
// one axis.
std::shared_ptr<CameraControl> CameraControl::Create(std::unique_ptr<ControlDevice> device) {
    if (!device) return nullptr;
    std::shared_ptr<CameraControl> control(new CameraControl(std::move(device)));
    struct Known {
        PtzAxis axis;
        uint32_t position, speed;
    };
    for (const Known k : {Known{PtzAxis::Pan, V4L2_CID_PAN_ABSOLUTE, V4L2_CID_PAN_SPEED},
                          Known{PtzAxis::Tilt, V4L2_CID_TILT_ABSOLUTE, V4L2_CID_TILT_SPEED},
                          Known{PtzAxis::Zoom, V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_ZOOM_CONTINUOUS}}) {
        const auto range = control->device_->Query(k.position);
        // A control that cannot move is no axis.
        if (!range || range->maximum <= range->minimum) continue;
        // Speed control is optional: without a usable range the axis still takes positions, and
        // SetSpeed ignores it.
        Axis axis{k.position, k.speed, *range, control->device_->Query(k.speed)};
        if (axis.speedRange && axis.speedRange->maximum <= axis.speedRange->minimum) axis.speedRange.reset();
        control->axes_[k.axis] = axis;
    }
    return control->axes_.empty() ? nullptr : control;
}

bool CameraControl::HasAxis(PtzAxis axis) const { return Find(axis) != nullptr; }

const CameraControl::Axis* CameraControl::Find(PtzAxis axis) const {
    const auto it = axes_.find(axis);
    return it == axes_.end() ? nullptr : &it->second;
}

// Callers hold lock_ already; taking it here would deadlock.
void CameraControl::MoveTo(const Axis& axis, double value) {
    const ControlRange& r = axis.range;
    // On the driver's grid from its minimum, within the range.
    const double steps = std::round((value - r.minimum) / r.step);
    const double snapped = std::clamp(r.minimum + steps * r.step, double(r.minimum), double(r.maximum));
    device_->Set(axis.position, int32_t(snapped));
}

void CameraControl::StepPanTilt(std::optional<float> pan, std::optional<float> tilt) {
    std::lock_guard g(lock_);
    for (const auto& [which, step] : {std::pair{PtzAxis::Pan, pan}, std::pair{PtzAxis::Tilt, tilt}}) {
        const Axis* axis = Find(which);
        if (!axis || !step || !std::isfinite(*step)) continue;
        const auto now = device_->Get(axis->position);
        if (!now) continue;
        // A step of 1 is half the range: from 0 on -100 to 100, 0.5 moves to 50. The subtraction
        // is done in double, as the width of a 32-bit range can overflow an int.
        MoveTo(*axis, *now + double(*step) * (double(axis->range.maximum) - axis->range.minimum) / 2);
    }
}

void CameraControl::StepZoom(float step) {
    std::lock_guard g(lock_);
    const Axis* axis = Find(PtzAxis::Zoom);
    if (!axis || !std::isfinite(step)) return;
    const auto now = device_->Get(axis->position);
    // Same scale as StepPanTilt; a position that cannot be read leaves the zoom where it is.
    if (now) MoveTo(*axis, *now + double(step) * (double(axis->range.maximum) - axis->range.minimum) / 2);
}

void CameraControl::SetPosition(std::optional<float> pan, std::optional<float> tilt, std::optional<float> zoom) {
    std::lock_guard g(lock_);
    for (const auto& [which, at] :
         {std::pair{PtzAxis::Pan, pan}, std::pair{PtzAxis::Tilt, tilt}, std::pair{PtzAxis::Zoom, zoom}}) {
        const Axis* axis = Find(which);
        if (!axis || !at || !std::isfinite(*at)) continue;
        // Here 0 is the minimum and 1 the maximum, so 0.25 on a range of 100 to 500 asks for 200.
        const double fraction = std::clamp(double(*at), 0.0, 1.0);
        MoveTo(*axis, axis->range.minimum + fraction * (double(axis->range.maximum) - axis->range.minimum));
    }
}

void CameraControl::SetSpeed(PtzAxis which, float speed) {
    std::lock_guard g(lock_);
    const Axis* axis = Find(which);
    if (!axis || !axis->speedRange || !std::isfinite(speed)) return;
    const ControlRange& r = *axis->speedRange;
    const double s = std::clamp(double(speed), -1.0, 1.0);
    // The speed controls are signed around 0 (ZOOM_CONTINUOUS, PAN_SPEED): scaled by the
    // larger end on that side.
    const double value = s >= 0 ? s * std::max(r.maximum, 0) : -s * std::min(r.minimum, 0);
    // At speed -0.5 with a minimum of -8 this sends -4. A range with no negative side turns
    // negative speeds into 0.
    device_->Set(axis->speed, int32_t(std::lround(value)));
}

bool CameraControl::CanMove(const std::map<int, float>& speeds) {
    std::lock_guard g(lock_);
    for (const auto& [number, speed] : speeds) {
        // An axis with zero speed is not asked to move, so it needs neither to exist nor to have
        // room; an empty map therefore gives true.
        if (speed == 0) continue;
        const Axis* axis = Find(PtzAxis(number));
        if (!axis) return false;
        const auto now = device_->Get(axis->position);
        if (!now) return false;
        // Only the limit ahead matters: an axis at its maximum may still move down. One blocked
        // axis makes the whole answer false.
        if (speed > 0 ? *now >= axis->range.maximum : *now <= axis->range.minimum) return false;
    }
    return true;
}

float CameraControl::ZoomFraction() {
    std::lock_guard g(lock_);
    const Axis* axis = Find(PtzAxis::Zoom);
    if (!axis) return 0;
    const auto now = device_->Get(axis->position);
    if (!now) return 0;
    // The divisor is never 0, because Create leaves out axes whose maximum does not exceed the
    // minimum. A position of 200 on 100 to 500 gives 0.25.
    return float((double(*now) - axis->range.minimum) / (double(axis->range.maximum) - axis->range.minimum));
}

void CameraControl::Reset() {
    std::lock_guard g(lock_);
    for (const auto& [which, axis] : axes_) {
        // Speed goes to 0 first, so that a movement still running does not carry the camera away
        // from the default position set next.
        if (axis.speedRange) device_->Set(axis.speed, 0);
        MoveTo(axis, axis.range.defaultValue);
    }
}

}  // namespace zplat::v4l2
