#pragma once
// The sharer's capture input: one shared window (or the desktop) and the part of it to send,
// turned into a stream of samples for the app-share send feed. Frames are pulled by a timer
// loop on the input's own queue, or pushed by a capture that is told when pixels change.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"
#include "MediaService/Inputs/zumiMediaInput.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

// Where capture inputs show in the variables window ("-vars"): the application installs the
// registrar at start-up; without one nothing registers.
struct ZumiCaptureDebugVars {
    std::function<void(const void* object, const std::string& className, const std::string& category)> registerObject;
    std::function<void(const void* object)> unregisterObject;

    static ZumiCaptureDebugVars Get();
    static void Set(ZumiCaptureDebugVars vars);
};

class ZumiAppshareInput : public ZumiMediaInput, public ZumiMediaSourceImpl<ZumiVideoSample> {
public:
    static constexpr float kDefaultFps = 5.0f;
    static constexpr float kMaxFps = 60.0f;

    ZumiAppshareInput();
    ~ZumiAppshareInput() override;

    // The window to share (the desktop's handle for a screen share). Only while stopped: a
    // running input keeps the window it started with until its next start.
    void SetSharedWnd(unsigned long window);
    unsigned long SharedWnd() const;
    // The part to send: see ZumiAppshareCaptureSize; for the desktop a rectangle of the screen.
    // Any time, from any thread.
    virtual void SetRegion(const ZumiAppshareRect& region);
    ZumiAppshareRect Region() const;
    // Frames a second: refused (false, the rate unchanged) unless finite and above 0; above 60
    // counts as 60.
    virtual bool SetFps(float fps);
    float Fps() const { return m_fps.load(); }

    virtual bool GetWindowSize(int32_t& width, int32_t& height) = 0;
    // The size of the frames to deliver; 0 × 0 when nothing can be.
    virtual void GetCaptureSize(int32_t& width, int32_t& height);

    Error Initialize() override;
    void Uninitialize() override {}
    ZumiVideoSample* CreateSample(const ZumiVideoSample* from) override;

    // Turns of the timer loop so far (tests read it to see one loop, not two).
    uint64_t CaptureTurns() const { return m_turns.load(); }

protected:
    // Captures and delivers one frame (on the loop's thread).
    virtual void CaptureFrame() = 0;
    virtual void OnCaptureSizeChanged(int32_t, int32_t) {}
    Error StartImpl() override;
    void StopImpl() override;

    // (width, height, top-down BGRx rows, stride): one sample to the sinks, unless the input
    // is stopped; the rows are not copied and stay the caller's.
    void DeliverFrame(int32_t width, int32_t height, const uint8_t* rows, int32_t stride);
    void UpdateCaptureSize();
    // The most derived destructor calls it first: no turn runs once it has returned.
    void EndLoop();

    bool m_bUseCaptureTask = true;
    // Between StartImpl and StopImpl; the loop's own copy of the base's running flag, which
    // the base writes without a lock.
    std::atomic<bool> m_active{false};

private:
    struct Loop;
    void SubmitTurn(int delayMs);
    static void Turn(const std::shared_ptr<Loop>& loop);

    mutable std::recursive_mutex m_captureMutex;
    unsigned long m_sharedWnd = 0;
    ZumiAppshareRect m_region;
    std::atomic<float> m_fps{kDefaultFps};
    int32_t m_lastWidth = -1, m_lastHeight = -1;
    bool m_bCaptureTaskPending = false;
    // Held while a sample is delivered and while the sinks are told of a stop, so that none
    // gets a frame after its stop.
    std::recursive_mutex m_deliverMutex;
    bool m_delivering = false;
    std::atomic<uint64_t> m_turns{0};
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> m_queue;
    std::shared_ptr<Loop> m_loop;
};

// Made once per process by the first send feed that needs one.
class ZumiAppshareInputFactory {
public:
    virtual ~ZumiAppshareInputFactory() = default;
    virtual std::shared_ptr<ZumiMediaInput> Create();
    static std::shared_ptr<ZumiAppshareInputFactory> Instance();
};
