/*
 * Drives a camera's pan, tilt and zoom from targets and velocities that callers merely record in
 * the axis states. A task on queue_ reschedules itself after a successful Initialize; each tick
 * updates the estimated positions, compares them with the targets and the requested with the
 * commanded velocities, and sends what differs. Where an axis lacks a native kind of move, another
 * stands in: a relative move or a timed velocity for an absolute one, small target steps for a
 * velocity. Positions and targets are normalised, -1 to 1 around a centre, and converted to device
 * units to judge whether a step remains.
 */
#include "MediaService/Inputs/zumiCameraControl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/WinMessage.h"
#include "Tools/dispatch/scheduler.h"

namespace {

constexpr EPTZMotion kTableOrder[] = {EPTZMotion::Zoom, EPTZMotion::Pan, EPTZMotion::Tilt};

float Sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

// Cuts toward zero and does not round: 0.678 becomes 0.67 and -0.678 becomes -0.67.
float CutTwoDecimals(float v) { return float(std::trunc(double(v) * 100.0) / 100.0); }

// The device value that normalised 0 stands for: 0 when the range holds it, else the end nearest
// to 0. A range of 100 to 500 gives 100, and -500 to -100 gives -100.
float Centre(const PTZAxisState& a) {
    if (a.min <= 0 && 0 < a.max) return 0;
    return a.min > 0 ? a.min : a.max;
}

// `a` later than `b` on the wrapping tick.
bool Later(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

}  // namespace

ZumiCameraControl::ZumiCameraControl() : queue_(std::make_shared<zmt::dispatch::WinMessage_queue>()) {}

ZumiCameraControl::~ZumiCameraControl() { StopQueue(); }

// Queued tasks hold a raw this, so the queue must be destroyed before the state they use.
void ZumiCameraControl::StopQueue() {
    if (queue_) queue_->destroy();
}

PTZAxisState& ZumiCameraControl::Axis(EPTZMotion which) {
    return which == EPTZMotion::Pan ? pan : (which == EPTZMotion::Tilt ? tilt : zoom);
}
const PTZAxisState& ZumiCameraControl::Axis(EPTZMotion which) const {
    return which == EPTZMotion::Pan ? pan : (which == EPTZMotion::Tilt ? tilt : zoom);
}

uint32_t ZumiCameraControl::NowMs() const { return zplat::MonotonicMs32(); }

void ZumiCameraControl::Schedule(uint32_t delayMs, std::function<void()> task) {
    zmt::dispatch::mouth m(*queue_, "ZumiCameraControl");
    if (delayMs == 0) {
        m.submit(std::move(task));
        return;
    }
    m.make_scheduler_mouth(zplat::SteadyNow() + std::chrono::milliseconds(delayMs)).submit(std::move(task));
}

bool ZumiCameraControl::Initialize() {
    const bool ok = InitializeImpl();
    // The generation task reschedules itself, so started_ keeps a second Initialize from adding a
    // second loop. A failed InitializeImpl starts nothing and leaves a later call free to do so.
    if (ok && !started_) {
        started_ = true;
        Schedule(0, [this] { p_MotionCommandGenerationTask(); });
    }
    return ok;
}

// ---- Normalisation ----

float ZumiCameraControl::ToDeviceValue(const PTZAxisState& a, float v) {
    // Inversion comes before the scaling, because the sign decides which side of the centre is
    // used.
    if (a.inverted) v = -v;
    v = std::clamp(v, -1.0f, 1.0f);
    // Without a range there is nothing to scale to, so the normalised value itself is passed on
    // with two decimals.
    if (a.max - a.min == 0) return CutTwoDecimals(v);
    const double centre = Centre(a);
    // Each side has its own scale, so that -1 and 1 reach the ends of a lopsided range. With -100
    // to 300 and step 10, 0.5 gives 150, and -0.33 gives -33, which rounds to -30. Steps are
    // counted from the centre, not from min.
    const double positive = std::max(double(a.max) - centre, 0.0);
    const double negative = std::max(centre - double(a.min), 0.0);
    double distance = v > 0 ? v * positive : (v < 0 ? v * negative : 0.0);
    if (a.step != 0) distance = std::round(distance / a.step) * a.step;
    return float(centre + distance);
}

float ZumiCameraControl::ToNormalizedValue(const PTZAxisState& a, float d) {
    if (a.max - a.min == 0) {
        const float r = CutTwoDecimals(d);
        return a.inverted ? -r : r;
    }
    const double centre = Centre(a);
    const double positive = std::max(double(a.max) - centre, 0.0);
    const double negative = std::max(centre - double(a.min), 0.0);
    double r = 0;
    // The sign of the device value picks the side: 150 in -100 to 300 gives 0.5, and 300 in 100 to
    // 500 gives (300 - 100) / 400 = 0.5. A value of 0, or a side without extent, gives 0.
    if (d < 0 && negative != 0)
        r = (d - centre) / negative;
    else if (d > 0 && positive != 0)
        r = (d - centre) / positive;
    return float(a.inverted ? -r : r);
}

void ZumiCameraControl::ClampPosition(PTZAxisState& a) {
    float lower = -1, upper = 1;
    const bool bothZero = a.min == 0 && a.max == 0;
    // A range that does not go below 0 has no negative half, so its positions stop at 0; one that
    // does not go above 0 is the mirror case. A range of 0 to 0 says nothing and keeps -1 to 1.
    if (a.min >= 0 && a.max >= 0 && !bothZero) lower = 0;
    if (a.min <= 0 && a.max <= 0 && !bothZero) upper = 0;
    const float p = a.position;
    if (p > upper) {
        a.position = upper;
        // The target moves with the position; left beyond the end, it would make each tick try to
        // drive further.
        a.target = upper;
    } else if (p < lower) {
        a.position = lower;
        a.target = lower;
    }
}

void ZumiCameraControl::ClampPanTilt(std::optional<float>& p, std::optional<float>& t) {
    // These limits are in device units. Ordering the two ends first matters because std::clamp
    // needs its lower bound not above its upper one.
    if (p) p = std::clamp(*p, std::min(pan.min, pan.max), std::max(pan.min, pan.max));
    if (t) t = std::clamp(*t, std::min(tilt.min, tilt.max), std::max(tilt.min, tilt.max));
}

void ZumiCameraControl::ClampZoom(float& z) { z = std::clamp(z, std::min(zoom.min, zoom.max), std::max(zoom.min, zoom.max)); }

// ---- Caller operations ----

void ZumiCameraControl::GetZoomScale(float& panScale, float& tiltScale) const {
    panScale = tiltScale = 1;
    const float zoomAt = zoom.position;
    if (!zoom.available || !(zoomAt > 0)) return;
    // Each axis's own reference span stands in when its range gives no step.
    auto factor = [&](const PTZAxisState& a, bool isTilt) {
        const float span = a.zoomScaleSpan - a.zoomScaleFloor;
        float c = 1, d = 0.05f;
        if (a.max - a.min != 0 && a.step != 0) {
            // Twenty steps as a share of the range are what remains at full zoom. With -100 to 100
            // and step 1, d is 0.1 and c is 0.9, so zoom 0.5 gives 0.5 × 0.9 + 0.1 = 0.55. As c +
            // d is 1 here, the scale starts from 1 at zoom 0.
            d = a.step * 20 / (a.max - a.min);
            c = 1 - d;
            if (c < 0) c = 0.05f;
        } else if (isTilt ? span != 0 : span > 0) {
            d = std::max(a.zoomScaleFloor / a.zoomScaleSpan, 0.1f);
            c = 1 - d;
            if (c < 0) c = isTilt ? 0.5f : 0.8f;
        }
        return (1 - std::fabs(zoomAt)) * c + d;
    };
    panScale = factor(pan, false);
    tiltScale = factor(tilt, true);
}

void ZumiCameraControl::PanTiltScreenRelative(std::optional<float> p, std::optional<float> t) {
    float panScale, tiltScale;
    GetZoomScale(panScale, tiltScale);
    // Only the target changes here; the tick does the moving. An offset of 1 at scale 0.5 adds
    // 0.1, so the same gesture moves a zoomed-in camera less.
    if (p && std::isfinite(*p) && pan.available) pan.AddToTarget(*p * panScale * 0.2f);
    if (t && std::isfinite(*t) && tilt.available) tilt.AddToTarget(*t * tiltScale * 0.2f);
}

void ZumiCameraControl::RequestVelocity(const PTZVelocityMap& velocities) {
    for (const auto& [key, value] : velocities) {
        // A NaN would differ from the commanded velocity on every comparison, so the tick would
        // send it again and again.
        if (!std::isfinite(value)) continue;
        PTZAxisState& a = Axis(key);
        a.requestedDirection = Sign(value);
        // A zero clears the direction but keeps the last speed.
        if (value != 0) a.requestedSpeed = std::fabs(value);
    }
}

bool ZumiCameraControl::IsAtLimit(const PTZVelocityMap& velocities) const {
    for (const auto& [key, value] : velocities) {
        // Axes asked to stand still do not count, so an empty or all-zero map returns true.
        // Otherwise every moving axis must be at its end in the direction asked for.
        if (value == 0) continue;
        const PTZAxisState& a = Axis(key);
        // With a range that ends at 0 the answer is false wherever the axis stands.
        if (a.min == 0 || a.max == 0) return false;
        const float p = a.position;
        if (value > 0 ? !(p >= 1) : !(p <= -1)) return false;
    }
    return true;
}

// ---- Re-initialisation ----

void ZumiCameraControl::ReinitCheck(PTZAxisState& a, void (ZumiCameraControl::*reinit)()) {
    const uint32_t now = NowMs();
    // The stamp below is renewed on every call, so the device is read again after a pause of 2000
    // ms or more between checks, not every two seconds of steady moves. The unsigned difference
    // holds when the tick wraps.
    if (a.lastReinitCheck == 0 || now - a.lastReinitCheck > 1999) (this->*reinit)();
    a.lastReinitCheck = now;
}

void ZumiCameraControl::ReinitAxis(PTZAxisState& a, bool (ZumiCameraControl::*read)(float&), const char* name) {
    float value = 0;
    if (!(this->*read)(value) || !std::isfinite(value)) return;
    const float position = a.position;
    const float e = ToDeviceValue(a, position);
    const float r = ToDeviceValue(a, value);
    const float remaining = a.target - position;
    // The reading replaces the estimate only when the axis is within about a step of its target
    // and the two differ by more than a step. With -100 to 100 and step 1, an estimate and target
    // of 0.5 and a reading of 0.6 compare 50 with 60, so both become 0.6. Carrying over the
    // remaining distance keeps a small pending move.
    if (std::fabs(remaining) <= std::fabs(ToNormalizedValue(a, e + a.step) - position) && std::fabs(r - e) > a.step) {
        zumiLog(std::string(name) + " reinit to " + std::to_string(value), 2);
        a.position = value;
        a.target = value + remaining;
    }
}

void ZumiCameraControl::ReinitPan() { ReinitAxis(pan, &ZumiCameraControl::GetPanValue, "pan"); }
void ZumiCameraControl::ReinitTilt() { ReinitAxis(tilt, &ZumiCameraControl::GetTiltValue, "tilt"); }
void ZumiCameraControl::ReinitZoom() { ReinitAxis(zoom, &ZumiCameraControl::GetZoomValue, "zoom"); }

// ---- Applying requests ----

void ZumiCameraControl::p_ApplyVelocity(const PTZVelocityMap& velocities) {
    auto moving = [&](EPTZMotion k) {
        const auto it = velocities.find(k);
        return it != velocities.end() && it->second != 0;
    };
    // Just the axes told to move are checked; a stop goes out without a read from the device
    // first.
    if (moving(EPTZMotion::Pan)) ReinitCheck(pan, &ZumiCameraControl::ReinitPan);
    if (moving(EPTZMotion::Tilt)) ReinitCheck(tilt, &ZumiCameraControl::ReinitTilt);
    if (moving(EPTZMotion::Zoom)) ReinitCheck(zoom, &ZumiCameraControl::ReinitZoom);

    PTZVelocityMap native, simulated;
    for (const EPTZMotion k : kTableOrder) {
        const auto it = velocities.find(k);
        if (it == velocities.end()) continue;
        PTZAxisState& a = Axis(k);
        (a.velocityNative ? native : simulated)[k] = it->second;
        // The estimate is integrated from time and speed and can run past the end, so a stop
        // brings it back into range.
        if (it->second == 0) ClampPosition(a);
    }
    if (!simulated.empty()) p_SimulateVelocity(simulated);
    if (!native.empty()) VelocityImpl(native);
}

void ZumiCameraControl::p_ApplyAbsolute(std::optional<float> panAt, std::optional<float> tiltAt,
                                        std::optional<float> zoomAt) {
    // A re-read that corrects an estimate moves its target alike; the move follows it.
    auto check = [&](PTZAxisState& a, std::optional<float>& at, void (ZumiCameraControl::*reinit)()) {
        if (!at || !a.available) return;
        const float before = a.target;
        ReinitCheck(a, reinit);
        at = *at + (a.target - before);
    };
    check(pan, panAt, &ZumiCameraControl::ReinitPan);
    check(tilt, tiltAt, &ZumiCameraControl::ReinitTilt);
    check(zoom, zoomAt, &ZumiCameraControl::ReinitZoom);
    // Noted now because route empties zoomAt unless zoom takes absolute moves natively.
    const bool zoomGiven = zoomAt.has_value();

    std::optional<float> relPan, relTilt, relZoom, simPan, simTilt, simZoom;
    // Sorts each move by what the axis can do, absolute first, then relative, then timed velocity.
    // The value stays in `at` for a native absolute axis alone; a relative axis gets the distance,
    // so a target of 0.7 at position 0.5 sends 0.2.
    auto route = [](PTZAxisState& a, std::optional<float>& at, std::optional<float>& rel, std::optional<float>& sim) {
        if (!at) return;
        if (!a.available) {
            at.reset();
            return;
        }
        if (a.absoluteNative) return;
        if (a.relativeNative)
            rel = *at - a.position;
        else if (a.velocityNative)
            sim = *at;
        at.reset();
    };
    route(pan, panAt, relPan, simPan);
    route(tilt, tiltAt, relTilt, simTilt);
    route(zoom, zoomAt, relZoom, simZoom);

    if (panAt || tiltAt) {
        PanTiltAbsoluteImpl(panAt, tiltAt);
        ClampPosition(pan);
        ClampPosition(tilt);
    }
    if (zoomAt) {
        ZoomAbsoluteImpl(*zoomAt);
        ClampPosition(zoom);
    }
    // A zoom changes how fast pan and tilt should go. Requested and commanded speed get the same
    // value, so the tick does not take the new scale for a difference to send; an axis with timed
    // moves keeps its commanded speed.
    if (zoomGiven) {
        float panScale, tiltScale;
        GetZoomScale(panScale, tiltScale);
        pan.requestedSpeed = panScale * pan.baseSpeed;
        if (!pan.timedMoves) pan.commandedSpeed = panScale * pan.baseSpeed;
        tilt.requestedSpeed = tiltScale * tilt.baseSpeed;
        if (!tilt.timedMoves) tilt.commandedSpeed = tiltScale * tilt.baseSpeed;
    }
    if (simPan || simTilt || simZoom) p_SimulateSetAbsolutePanTilt(simPan, simTilt, simZoom);
    if (relPan || relTilt) {
        PanTiltRelativeImpl(relPan, relTilt);
        ClampPosition(pan);
        ClampPosition(tilt);
    }
    if (relZoom) {
        ZoomRelativeImpl(*relZoom);
        ClampPosition(zoom);
    }
}

void ZumiCameraControl::p_SimulateSetAbsolutePanTilt(std::optional<float> panAt, std::optional<float> tiltAt,
                                                      std::optional<float> zoomAt) {
    const uint32_t t = NowMs();
    float panScale, tiltScale;
    GetZoomScale(panScale, tiltScale);
    PTZVelocityMap velocities;
    auto plan = [&](EPTZMotion k, std::optional<float> at, float factor) {
        PTZAxisState& a = Axis(k);
        // An axis whose timed move is still running is left alone; the tick asks again once the
        // deadline has passed.
        if (!at || (a.deadline != 0 && Later(a.deadline, t))) return;
        const float distance = *at - a.position;
        float velocity;
        double durationMs;
        // Timed axes vary the speed over a fixed time. The others keep their speed and vary the
        // time: a distance of 0.1 at speed 0.5 and factor 1 takes 200 ms.
        if (a.timedMoves) {
            velocity = distance / 0.3f;
            durationMs = fixedMoveTimeMs_;
        } else {
            const float speed = a.commandedSpeed;
            velocity = distance > 0 ? speed : -speed;
            durationMs = std::fabs(distance) / (speed * factor) * 1000.0;
        }
        velocities[k] = velocity;
        // The upper bound keeps the conversion to uint32_t in range when a tiny speed makes the
        // duration huge.
        a.deadline = t + uint32_t(std::clamp(durationMs, 0.0, 86400000.0));
        // 0 means that no timed move is running, so a sum that wraps to exactly 0 is shifted by 1
        // ms.
        if (a.deadline == 0) a.deadline = 1;
    };
    plan(EPTZMotion::Pan, panAt, panScale);
    plan(EPTZMotion::Tilt, tiltAt, tiltScale);
    plan(EPTZMotion::Zoom, zoomAt, 1);
    if (!velocities.empty()) VelocityImpl(velocities);
}

void ZumiCameraControl::p_SimulateVelocity(const PTZVelocityMap& velocities) {
    bool anyMoving = false;
    for (const auto& [key, value] : velocities) {
        PTZAxisState& a = Axis(key);
        if (value == 0) {
            // With -100 to 100 and step 1, a press from 0.5 to 0.503 is 50 at both ends, so the
            // target becomes 51, or 0.51.
            if (a.step != 0 && ToDeviceValue(a, a.moveStart) == ToDeviceValue(a, a.target)) {
                // A press too short to cover one device step still moves one.
                const float direction = a.commandedDirection * (a.inverted ? -1.0f : 1.0f);
                a.target = ToNormalizedValue(a, ToDeviceValue(a, a.target) + a.step * direction);
            }
            a.moveStart = 0;
        } else if (a.commandedDirection == 0) {
            a.moveStart = a.position;
        }
        // Assigned after the stop branch, which still needs the direction the axis was moving in.
        a.commandedDirection = Sign(value);
        if (value != 0) {
            a.commandedSpeed = std::fabs(value);
            anyMoving = true;
        }
    }
    // The running flag is tested and set under the lock that SimulateVelocityStep clears it under,
    // so a new request either finds a live loop or starts one.
    std::lock_guard g(velocityLock_);
    if (!simulatedVelocityRunning_ && anyMoving) {
        simulatedVelocityRunning_ = true;
        Schedule(0, [this] { p_SimulateVelocityTask(); });
    }
}

bool ZumiCameraControl::SimulateVelocityStep() {
    std::lock_guard g(velocityLock_);
    // The same cap limits the delay in p_SimulateVelocityTask, so a step covers the time until the
    // next: 100 ms at speed 0.5 adds 0.05.
    const float dt = float(std::min(simulatedVelocityPeriodMs_, 500u));
    std::optional<float> given[3];
    bool any = false;
    int i = 0;
    for (PTZAxisState* a : {&pan, &tilt, &zoom}) {
        const float v = a->requestedSpeed * a->requestedDirection;
        if (v != 0 && a->available && !a->velocityNative) {
            a->AddToTarget(dt / 1000 * v);
            given[i] = a->target.load();
            any = true;
        }
        // Counts skipped axes too, so that the slots of `given` stay pan, tilt, zoom.
        ++i;
    }
    if (any) p_ApplyAbsolute(given[0], given[1], given[2]);
    if (!any) simulatedVelocityRunning_ = false;
    return any;
}

void ZumiCameraControl::p_SimulateVelocityTask() {
    // SimulateVelocityStep locks velocityLock_ again on this thread, so the mutex has to be a
    // recursive one.
    std::lock_guard g(velocityLock_);
    if (SimulateVelocityStep()) Schedule(std::min(simulatedVelocityPeriodMs_, 500u), [this] { p_SimulateVelocityTask(); });
}

// ---- The generation tick ----

void ZumiCameraControl::GenerateMotionCommands() {
    const uint32_t now = NowMs();
    // The first tick has no earlier one to measure from, so it integrates nothing.
    const uint32_t elapsed = ticked_ ? now - lastTick_ : 0;
    lastTick_ = now;
    ticked_ = true;

    if (elapsed != 0) {
        const float s = float(elapsed) / 1000;
        auto integrate = [&](PTZAxisState& a, bool followTarget) {
            const float direction = a.commandedDirection;
            if (direction == 0 || !a.velocityNative) return;
            // The estimate advances by commanded speed and time: 25 ms at speed 0.5 adds 0.0125.
            // In a free velocity move the target follows, or the tick would see a distance and
            // drive back; in a timed move it stays put as the destination.
            a.position = a.position + s * direction * a.commandedSpeed;
            if (followTarget) a.target = a.position.load();
        };
        if (tilt.deadline != 0)
            integrate(tilt, false);
        else if (pan.deadline != 0)
            integrate(pan, false);
        else if (zoom.deadline != 0)
            integrate(zoom, false);
        else
            for (PTZAxisState* a : {&pan, &tilt, &zoom}) integrate(*a, true);
    }

    PTZVelocityMap stops;
    float diff[3];
    int i = 0;
    for (const EPTZMotion k : {EPTZMotion::Pan, EPTZMotion::Tilt, EPTZMotion::Zoom}) {
        PTZAxisState& a = Axis(k);
        const float position = a.position;
        float d = a.target - position;
        if (!std::isfinite(d)) {
            // A caller's non-finite target is dropped rather than driven.
            a.target = position;
            d = 0;
        }
        // Compared in device steps, so a rest smaller than the device can show counts as arrived:
        // with -100 to 100 and step 1, 0.501 and 0.503 are both 50.
        const bool moreToGo = a.available && d != 0 && ToDeviceValue(a, position) != ToDeviceValue(a, position + d);
        if (a.deadline != 0) {
            // A timed move ends when its time is up and the target is reached. If the time is up
            // but distance remains, d stays and a new timed move is planned below.
            if (Later(now, a.deadline) && !moreToGo) {
                stops[k] = 0;
                a.deadline = 0;
                d = 0;
            }
        } else if (!moreToGo) {
            d = 0;
        }
        diff[i++] = d;
    }
    // A tick sends one kind of command: stops first, then moves to a target, and velocity changes
    // when neither is due.
    if (!stops.empty()) {
        p_ApplyVelocity(stops);
        return;
    }
    if (diff[0] != 0 || diff[1] != 0 || diff[2] != 0) {
        // One axis moves toward its target per tick: the one of pan and tilt with the greater
        // distance, tilt on a tie. Zoom waits until both have none left.
        if (std::fabs(diff[0]) > std::fabs(diff[1]))
            p_ApplyAbsolute(pan.target.load(), std::nullopt, std::nullopt);
        else if (diff[1] != 0)
            p_ApplyAbsolute(std::nullopt, tilt.target.load(), std::nullopt);
        else
            p_ApplyAbsolute(std::nullopt, std::nullopt, zoom.target.load());
        return;
    }

    PTZVelocityMap sync;
    auto requested = [](const PTZAxisState& a) { return a.requestedSpeed * a.requestedDirection; };
    auto commanded = [](const PTZAxisState& a) { return a.commandedSpeed * a.commandedDirection; };
    for (const EPTZMotion k : kTableOrder) {
        const PTZAxisState& a = Axis(k);
        // Stops count as differences too. With pan commanded at 0.5 and requested at 0, and tilt
        // requested at 0.3, this tick sends pan 0; tilt 0.3 goes out on a later one, once pan's
        // commanded velocity is 0.
        if (a.available && requested(a) != commanded(a)) sync[k] = requested(a);
    }
    // Pan and tilt never move together: the other waits until the moving one has stopped.
    if (commanded(pan) != 0)
        sync.erase(EPTZMotion::Tilt);
    else if (commanded(tilt) != 0)
        sync.erase(EPTZMotion::Pan);
    else if (std::fabs(requested(tilt)) <= std::fabs(requested(pan)))
        sync.erase(EPTZMotion::Tilt);
    else
        sync.erase(EPTZMotion::Pan);
    if (!sync.empty()) p_ApplyVelocity(sync);
}

void ZumiCameraControl::p_MotionCommandGenerationTask() {
    GenerateMotionCommands();
    // Scheduled after the tick's work, with at least 25 ms between, so a slow device call delays
    // the next tick and ticks do not pile up.
    Schedule(std::max(commandPeriodMs_, 25u), [this] { p_MotionCommandGenerationTask(); });
}
