#pragma once
// Pan, tilt and zoom of one local camera as callers see it: normalised targets (-1..1 per
// axis) and requested velocities, which the control's own thread turns into device commands
// every 50 ms. A device may take absolute positions, relative steps or start/stop commands;
// the kinds it lacks are simulated from those it has. Device classes fill the abstract
// operations.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zmt::dispatch {
class WinMessage_queue;
}

enum class EPTZMotion : int { Zoom = 1, Pan = 2, Tilt = 4 };
// Signed velocity in normalised units per second by axis; 0 stops.
using PTZVelocityMap = std::map<EPTZMotion, float>;

struct PTZAxisState {
    bool available = false;
    bool absoluteNative = false;
    bool relativeNative = false;
    bool timedMoves = false;
    bool velocityNative = false;
    float max = 0, min = 0;
    float step = 0;
    float zoomScaleSpan = 1.0f;
    float zoomScaleFloor = 0.0f;
    // Callers on other threads write target, requestedDirection and requestedSpeed while the
    // control's thread reads and moves them, and read position (limits, zoom scale): atomics.
    std::atomic<float> commandedDirection{0};
    std::atomic<float> requestedDirection{0};
    std::atomic<float> position{0};
    std::atomic<float> target{0};
    float baseSpeed = 0.2f;
    std::atomic<float> commandedSpeed{0.2f};
    std::atomic<float> requestedSpeed{0.2f};
    bool inverted = false;
    float moveStart = 0;
    uint32_t deadline = 0;
    uint32_t lastReinitCheck = 0;

    // A caller's step: added to whatever the target is now.
    void AddToTarget(float delta) { target.fetch_add(delta); }
};

class ZumiCameraControl {
public:
    // The control must be released through ReleaseControl (the factory's deleter does it):
    // the queue stops before the device part of the object goes.
    virtual ~ZumiCameraControl();

    template <class T, class... Args>
    static std::shared_ptr<T> Make(Args&&... args) {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* p) {
            p->StopQueue();
            delete p;
        });
    }

    bool Initialize();
    virtual bool InitializeImpl() = 0;
    virtual void OnStop() = 0;
    virtual bool GetPanValue(float& value) = 0;
    virtual bool GetTiltValue(float& value) = 0;
    virtual bool GetZoomValue(float& value) = 0;
    virtual void HomeImpl() = 0;
    virtual void PanTiltAbsoluteImpl(std::optional<float> pan, std::optional<float> tilt) = 0;
    virtual void PanTiltRelativeImpl(std::optional<float> panDelta, std::optional<float> tiltDelta) = 0;
    virtual void ZoomAbsoluteImpl(float zoom) = 0;
    virtual void ZoomRelativeImpl(float delta) = 0;
    virtual void VelocityImpl(const PTZVelocityMap& velocities) = 0;
    virtual void ClampPanTilt(std::optional<float>& pan, std::optional<float>& tilt);
    virtual void ClampZoom(float& zoom);
    virtual void ReinitPan();
    virtual void ReinitTilt();
    virtual void ReinitZoom();

    void PanTiltScreenRelative(std::optional<float> pan, std::optional<float> tilt);
    void GetZoomScale(float& panScale, float& tiltScale) const;
    void RequestVelocity(const PTZVelocityMap& velocities);
    bool IsAtLimit(const PTZVelocityMap& velocities) const;
    static float ToDeviceValue(const PTZAxisState& axis, float normalized);
    static float ToNormalizedValue(const PTZAxisState& axis, float device);

    PTZAxisState pan, tilt, zoom;

protected:
    ZumiCameraControl();

    void p_ApplyVelocity(const PTZVelocityMap& velocities);
    void p_ApplyAbsolute(std::optional<float> panAt, std::optional<float> tiltAt, std::optional<float> zoomAt);
    void p_SimulateSetAbsolutePanTilt(std::optional<float> panAt, std::optional<float> tiltAt,
                                      std::optional<float> zoomAt);
    void p_SimulateVelocity(const PTZVelocityMap& velocities);
    void p_SimulateVelocityTask();
    void p_MotionCommandGenerationTask();
    // One run of each periodic task without its re-scheduling; the task bodies.
    void GenerateMotionCommands();
    // False when every simulated velocity has stopped.
    bool SimulateVelocityStep();

    // Runs `task` on the control's thread after `delayMs` (0: as soon as it is free).
    virtual void Schedule(uint32_t delayMs, std::function<void()> task);
    // The millisecond tick the motion model runs on.
    virtual uint32_t NowMs() const;

    PTZAxisState& Axis(EPTZMotion which);
    const PTZAxisState& Axis(EPTZMotion which) const;
    // Keeps a position (and target) inside the axis's normalised bounds.
    static void ClampPosition(PTZAxisState& axis);

    std::shared_ptr<zmt::dispatch::WinMessage_queue> queue_;

private:
    void StopQueue();
    void ReinitCheck(PTZAxisState& axis, void (ZumiCameraControl::*reinit)());
    void ReinitAxis(PTZAxisState& axis, bool (ZumiCameraControl::*read)(float&), const char* name);

    bool started_ = false;
    const uint32_t commandPeriodMs_ = 50;
    const uint32_t simulatedVelocityPeriodMs_ = 200;
    const uint32_t fixedMoveTimeMs_ = 300;
    uint32_t lastTick_ = 0;
    bool ticked_ = false;
    std::recursive_mutex velocityLock_;
    bool simulatedVelocityRunning_ = false;
};
