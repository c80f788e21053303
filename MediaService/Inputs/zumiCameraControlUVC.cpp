#include "MediaService/Inputs/zumiCameraControlUVC.h"

#include <linux/videodev2.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/Thread.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/WinMessage.h"

namespace {

bool SameId(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

int32_t Round(float v) { return int32_t(std::lround(v)); }

}  // namespace

ZumiCameraControlUVC::ZumiCameraControlUVC(std::unique_ptr<zplat::v4l2::ControlDevice> device, UsbIds ids)
    : device_(std::move(device)) {
    panControls_ = {V4L2_CID_PAN_ABSOLUTE, V4L2_CID_PAN_RELATIVE, V4L2_CID_PAN_SPEED, {}, {}, false};
    tiltControls_ = {V4L2_CID_TILT_ABSOLUTE, V4L2_CID_TILT_RELATIVE, V4L2_CID_TILT_SPEED, {}, {}, false};
    zoomControls_ = {V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_ZOOM_RELATIVE, V4L2_CID_ZOOM_CONTINUOUS, {}, {}, false};
    if (SameId(ids.vendor, "3564") && SameId(ids.product, "fef9")) {
        pan.inverted = true;
    } else if (SameId(ids.vendor, "04b4") && SameId(ids.product, "00f9")) {
        // That camera takes command codes in its relative controls, but uvcvideo re-encodes
        // relative values into direction and speed, so the codes cannot reach it: it is
        // driven as the plain UVC camera it also is.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            zumiLog("ZumiCameraControlUVC 04b4:00f9 driven as a plain UVC camera: its command codes do not pass uvcvideo",
                    1);
    }
}

ZumiCameraControlUVC::AxisControls& ZumiCameraControlUVC::Controls(EPTZMotion which) {
    return which == EPTZMotion::Pan ? panControls_ : (which == EPTZMotion::Tilt ? tiltControls_ : zoomControls_);
}

float ZumiCameraControlUVC::SpeedForSteps(float min, float max, float step) {
    if ((min == 0 && max == 0) || step == 0) return 0.2f;
    const float n = std::clamp((max - min) / step, 100.0f, 5000.0f);
    return 0.2f - (n - 100) / 4900 * 0.17f;
}

bool ZumiCameraControlUVC::InitializeImpl() {
    if (!device_) return false;
    const struct {
        EPTZMotion which;
        const char* name;
    } axes[] = {{EPTZMotion::Pan, "pan"}, {EPTZMotion::Tilt, "tilt"}, {EPTZMotion::Zoom, "zoom"}};
    for (const auto& [which, name] : axes) {
        PTZAxisState& a = Axis(which);
        AxisControls& c = Controls(which);
        const std::string prefix = std::string("ZumiCameraControlUVC get ") + name + " range ";
        if (const auto r = device_->Query(c.absolute); r && r->maximum > r->minimum) {
            a.min = float(r->minimum);
            a.max = float(r->maximum);
            a.step = which == EPTZMotion::Zoom ? float(r->step) : std::max(float(r->step), 1.0f);
            a.absoluteNative = true;
            zumiLog(prefix + "success. min: " + std::to_string(r->minimum) + " max: " + std::to_string(r->maximum) +
                        " step_size: " + std::to_string(r->step),
                    2);
        } else if (const auto rel = device_->Query(c.relative); rel && rel->maximum > rel->minimum) {
            // Relative only: steps are counted in the relative control's own units.
            c.relativeRange = *rel;
            a.min = float(rel->minimum);
            a.max = float(rel->maximum);
            a.step = std::max(float(rel->step), 1.0f);
            a.relativeNative = true;
            zumiLog(std::string("ZumiCameraControlUVC supports ") + name + " relative", 2);
        } else {
            zumiLog(prefix + "fail.", 0);
        }
        if (const auto s = device_->Query(c.speed); s && s->maximum > s->minimum) {
            c.speedRange = *s;
            c.hasSpeed = true;
            // Start/stop commands drive an axis only when it takes neither positions nor steps.
            a.velocityNative = !a.absoluteNative && !a.relativeNative;
        }
    }
    for (const auto& [which, name] : axes)
        if (Axis(which).absoluteNative) InitCurrentState(which, name);
    for (PTZAxisState* a : {&pan, &tilt, &zoom}) {
        if (a->absoluteNative || a->relativeNative) {
            const float speed = SpeedForSteps(a->min, a->max, a->step);
            a->baseSpeed = speed;
            a->requestedSpeed = speed;
            if (!a->timedMoves) a->commandedSpeed = speed;
        }
        a->available = a->absoluteNative || a->relativeNative || a->velocityNative;
    }
    return pan.available || tilt.available || zoom.available;
}

bool ZumiCameraControlUVC::ReadHere(EPTZMotion which, float& value) {
    const PTZAxisState& a = Axis(which);
    if (!device_ || !a.absoluteNative || !(a.max - a.min > 0)) return false;
    const auto v = device_->Get(Controls(which).absolute);
    if (!v) return false;
    value = ToNormalizedValue(a, float(*v));
    return true;
}

bool ZumiCameraControlUVC::ReadValue(EPTZMotion which, float& value) {
    if (!queue_ || zplat::CurrentThreadId() == queue_->worker_thread_id()) return ReadHere(which, value);
    float read = 0;
    bool ok = false;
    try {
        queue_->submit_packaged([&] { ok = ReadHere(which, read); }).wait();
    } catch (...) {
        return false;
    }
    if (ok) value = read;
    return ok;
}

bool ZumiCameraControlUVC::GetPanValue(float& v) { return ReadValue(EPTZMotion::Pan, v); }
bool ZumiCameraControlUVC::GetTiltValue(float& v) { return ReadValue(EPTZMotion::Tilt, v); }
bool ZumiCameraControlUVC::GetZoomValue(float& v) { return ReadValue(EPTZMotion::Zoom, v); }

void ZumiCameraControlUVC::InitCurrentState(EPTZMotion which, const char* name) {
    float v = 0;
    if (!ReadValue(which, v)) return;
    PTZAxisState& a = Axis(which);
    a.position = v;
    a.target = v;
    zumiLog(std::string("ZumiCameraControlUVC init ") + name + " state  " + std::to_string(v) + "  " +
                std::to_string(v) + " ",
            2);
}

void ZumiCameraControlUVC::HomeImpl() {
    std::lock_guard g(commandLock_);
    // Home is the centre of each absolute axis: device value 0 where the range holds it.
    for (const EPTZMotion which : {EPTZMotion::Pan, EPTZMotion::Tilt}) {
        PTZAxisState& a = Axis(which);
        if (!a.absoluteNative) continue;
        SendCommand(Round(ToDeviceValue(a, 0)), Controls(which).absolute, 100, true);
        a.position = 0;
        a.target = 0;
    }
    if (!zoom.absoluteNative) return;
    SendCommand(Round(ToDeviceValue(zoom, 0)), zoomControls_.absolute, 530, true);
    zoom.position = 0;
    zoom.target = 0;
}

void ZumiCameraControlUVC::PanTiltAbsoluteImpl(std::optional<float> p, std::optional<float> t) {
    std::lock_guard g(commandLock_);
    for (const auto& [which, at] : {std::pair{EPTZMotion::Pan, p}, std::pair{EPTZMotion::Tilt, t}}) {
        PTZAxisState& a = Axis(which);
        if (!at || !a.absoluteNative) continue;
        SendCommand(Round(ToDeviceValue(a, *at)), Controls(which).absolute, 100, true);
        a.position = *at;
    }
}

void ZumiCameraControlUVC::StepAxis(EPTZMotion which, float delta, uint32_t busyMs) {
    PTZAxisState& a = Axis(which);
    const float position = a.position;
    const float next = position + delta;
    const float d = ToDeviceValue(a, next) - ToDeviceValue(a, position);
    if (d != 0) {
        SendCommand(Round(d), Controls(which).relative, busyMs, false);
        a.position = next;
    } else if (std::fabs(next) > 1) {
        a.position = next;
    }
}

void ZumiCameraControlUVC::PanTiltRelativeImpl(std::optional<float> p, std::optional<float> t) {
    std::lock_guard g(commandLock_);
    if (p && pan.relativeNative) StepAxis(EPTZMotion::Pan, *p, 100);
    if (t && tilt.relativeNative) StepAxis(EPTZMotion::Tilt, *t, 100);
    zumiLog("*** ZumiCameraControlUVC::PanTiltRelativeImpl panDelta:" + std::to_string(p.value_or(0)) +
                " pan:" + std::to_string(pan.position.load()) + " tiltDelta:" + std::to_string(t.value_or(0)) +
                " tilt:" + std::to_string(tilt.position.load()) + " " + std::to_string(pan.commandedSpeed.load()) +
                " " + std::to_string(pan.commandedDirection.load()) + "***",
            2);
}

void ZumiCameraControlUVC::ZoomAbsoluteImpl(float z) {
    std::lock_guard g(commandLock_);
    if (!zoom.absoluteNative) return;
    zoom.position = z;
    SendCommand(Round(ToDeviceValue(zoom, z)), zoomControls_.absolute, 530, true);
}

void ZumiCameraControlUVC::ZoomRelativeImpl(float delta) {
    std::lock_guard g(commandLock_);
    if (zoom.relativeNative && delta != 0) StepAxis(EPTZMotion::Zoom, delta, 530);
}

void ZumiCameraControlUVC::VelocityImpl(const PTZVelocityMap& velocities) {
    std::lock_guard g(commandLock_);
    for (const auto& [which, v] : velocities) {
        PTZAxisState& a = Axis(which);
        const AxisControls& c = Controls(which);
        if (!c.hasSpeed || !std::isfinite(v)) continue;
        // Signed around 0: each side scaled by the larger end on that side; a moving request
        // never rounds down to a stop.
        const float s = std::clamp(a.inverted ? -v : v, -1.0f, 1.0f);
        const float end = s > 0 ? float(std::max(c.speedRange.maximum, 0)) : float(-std::min(c.speedRange.minimum, 0));
        int32_t value = Round(s * end);
        if (value == 0 && s != 0 && end > 0) value = s > 0 ? 1 : -1;
        SendCommand(value, c.speed, which == EPTZMotion::Zoom ? 530 : 230, false);
        a.commandedDirection = v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f);
        if (v != 0) a.commandedSpeed = std::fabs(v);
    }
}

void ZumiCameraControlUVC::SendCommand(int32_t value, uint32_t control, uint32_t busyMs, bool coalesce) {
    std::lock_guard g(commandLock_);
    const CameraCommand command{control, value, busyMs};
    bool placed = false;
    if (coalesce) {
        for (CameraCommand& queued : commands_)
            if (queued.control == control) {
                queued = command;
                placed = true;
                break;
            }
    }
    if (!placed && commands_.size() >= kMaxQueuedCommands) {
        // Full: a relative step joins the latest queued one of its control, so no movement
        // is lost; anything else pushes out the oldest.
        const bool relative = control == panControls_.relative || control == tiltControls_.relative ||
                              control == zoomControls_.relative;
        if (relative)
            for (auto it = commands_.rbegin(); it != commands_.rend(); ++it)
                if (it->control == control) {
                    it->value += value;
                    placed = true;
                    break;
                }
        if (!placed) commands_.pop_front();
    }
    if (!placed) commands_.push_back(command);
    if (processingScheduled_) return;
    processingScheduled_ = true;
    const uint32_t now = NowMs();
    const uint32_t wait = int32_t(busyUntil_ - now) > 0 ? busyUntil_ - now : 0;
    Schedule(wait, [this] { processCommandList(); });
}

void ZumiCameraControlUVC::processCommandList() {
    std::lock_guard g(commandLock_);
    if (commands_.empty()) {
        processingScheduled_ = false;
        return;
    }
    const CameraCommand c = commands_.front();
    commands_.pop_front();
    if (device_ && !device_->Set(c.control, c.value))
        zumiLog("ZumiCameraControlUVC::SendCommand() Failed to Set " + std::to_string(c.control) + " to " +
                    std::to_string(c.value),
                0);
    // A failed write still holds the next one back.
    busyUntil_ = NowMs() + c.busyMs;
    if (commands_.empty()) {
        processingScheduled_ = false;
        return;
    }
    const uint32_t now = NowMs();
    const uint32_t wait = int32_t(busyUntil_ - now) > 0 ? busyUntil_ - now : 0;
    Schedule(std::max<uint32_t>(wait, uint32_t(minCommandGapMs_)), [this] { processCommandList(); });
}

size_t ZumiCameraControlUVC::QueuedCommands() {
    std::lock_guard g(commandLock_);
    return commands_.size();
}
