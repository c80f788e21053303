/*
 * Runs the platform-independent half of a capture input: settings, the timer loop, and the
 * hand-over of frames to the sinks. StartImpl submits a first turn, and each turn captures a frame
 * through the derived class and submits the next, until a turn finds the input stopped or gone.
 * m_captureMutex guards the settings and the loop's flags, while m_deliverMutex orders start,
 * frames and stop as the sinks see them. Derived classes bring frames in through DeliverFrame,
 * whichever thread they capture on.
 */
#include "MediaService/Inputs/zumiAppshareInput.h"

#include <chrono>
#include <cmath>
#include <exception>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"

namespace {
std::mutex gCaptureDebugVarsLock;
ZumiCaptureDebugVars& CaptureDebugVars() {
    static ZumiCaptureDebugVars vars;
    return vars;
}
}  // namespace

ZumiCaptureDebugVars ZumiCaptureDebugVars::Get() {
    // Returns a copy, so callers run the callbacks without holding this lock.
    std::lock_guard<std::mutex> g(gCaptureDebugVarsLock);
    return CaptureDebugVars();
}

void ZumiCaptureDebugVars::Set(ZumiCaptureDebugVars vars) {
    std::lock_guard<std::mutex> g(gCaptureDebugVarsLock);
    CaptureDebugVars() = std::move(vars);
}

// What a turn of the timer loop holds: never the input itself. The input's destructor clears
// `input` under `lock`, which a running turn holds, so it waits for that turn and no later
// turn finds the input.
struct ZumiAppshareInput::Loop {
    std::mutex lock;
    ZumiAppshareInput* input = nullptr;
};

ZumiAppshareInput::ZumiAppshareInput()
    : m_queue(std::make_shared<zmt::dispatch::internal::sequential_queue>()), m_loop(std::make_shared<Loop>()) {
    m_loop->input = this;
}

ZumiAppshareInput::~ZumiAppshareInput() { EndLoop(); }

void ZumiAppshareInput::EndLoop() {
    // A turn holds this non-recursive lock from start to end, so EndLoop must not be called from
    // inside CaptureFrame. A second call, from the base's destructor, just writes null again.
    std::lock_guard<std::mutex> g(m_loop->lock);
    m_loop->input = nullptr;
}

void ZumiAppshareInput::SetSharedWnd(unsigned long window) {
    std::lock_guard<std::recursive_mutex> g(m_captureMutex);
    ZUMI_ASSERT_MSG(!m_bRunning, "!m_bRunning");
    m_sharedWnd = window;
}

unsigned long ZumiAppshareInput::SharedWnd() const {
    std::lock_guard<std::recursive_mutex> g(m_captureMutex);
    return m_sharedWnd;
}

void ZumiAppshareInput::SetRegion(const ZumiAppshareRect& region) {
    std::lock_guard<std::recursive_mutex> g(m_captureMutex);
    m_region = region;
}

ZumiAppshareRect ZumiAppshareInput::Region() const {
    std::lock_guard<std::recursive_mutex> g(m_captureMutex);
    return m_region;
}

bool ZumiAppshareInput::SetFps(float fps) {
    // isfinite also turns away NaN, which would pass the comparison with 0. A stored 0 would make
    // Turn divide by zero when it computes the period.
    if (!std::isfinite(fps) || fps <= 0.0f) {
        zumiLog("ZumiAppshareInput: frame rate refused (not a positive number)", 1);
        return false;
    }
    m_fps = fps > kMaxFps ? kMaxFps : fps;
    return true;
}

void ZumiAppshareInput::GetCaptureSize(int32_t& width, int32_t& height) {
    width = height = 0;
    int32_t w = 0, h = 0;
    if (!GetWindowSize(w, h)) return;
    ZumiAppshareCaptureSize(w, h, Region(), width, height);
    if (width < 0 || height < 0) width = height = 0;
}

void ZumiAppshareInput::UpdateCaptureSize() {
    int32_t w = 0, h = 0;
    // Measured before m_captureMutex is taken: the derived size query may take its own mutex first
    // and this one second, and the opposite order here could deadlock.
    GetCaptureSize(w, h);
    std::lock_guard<std::recursive_mutex> g(m_captureMutex);
    // The last size starts at -1 × -1, so the first measurement is reported even when it is 0 × 0.
    if (w == m_lastWidth && h == m_lastHeight) return;
    m_lastWidth = w;
    m_lastHeight = h;
    OnCaptureSizeChanged(w, h);
}

ZumiMediaInput::Error ZumiAppshareInput::Initialize() {
    if (!m_bInitialized) UpdateCaptureSize();
    return ErrorNone;
}

ZumiVideoSample* ZumiAppshareInput::CreateSample(const ZumiVideoSample* from) {
    if (!from) return new ZumiAppshareSample();
    ZUMI_ASSERT_MSG(from->Format, "other.Format");
    return new ZumiVideoSample(*from);
}

ZumiMediaInput::Error ZumiAppshareInput::StartImpl() {
    UpdateCaptureSize();
    {
        // A pushed frame that comes in now waits on this mutex, so the sinks hear of the start
        // before their first frame.
        std::lock_guard<std::recursive_mutex> d(m_deliverMutex);
        m_delivering = true;
        NotifyStart();
    }
    std::lock_guard<std::recursive_mutex> g(m_captureMutex);
    m_active = true;
    // A turn still pending from before a stop carries on as this start's loop.
    if (m_bUseCaptureTask && !m_bCaptureTaskPending) {
        m_bCaptureTaskPending = true;
        SubmitTurn(0);
    }
    return ErrorNone;
}

void ZumiAppshareInput::StopImpl() {
    {
        // Released before m_deliverMutex is taken, so the two are not nested. Taking the second
        // one waits for a delivery in progress on another thread.
        std::lock_guard<std::recursive_mutex> g(m_captureMutex);
        m_active = false;
    }
    std::lock_guard<std::recursive_mutex> d(m_deliverMutex);
    if (!m_delivering) return;
    m_delivering = false;
    NotifyStop();
}

void ZumiAppshareInput::SubmitTurn(int delayMs) {
    // The task owns a reference to the loop record and not to the input, so a turn that runs after
    // the input's destruction still has a valid lock to take.
    std::shared_ptr<Loop> loop = m_loop;
    auto run = [loop] { Turn(loop); };
    if (delayMs <= 0)
        zmt::dispatch::mouth(*m_queue, "ZumiAppshareInput::CaptureTask").submit(std::move(run));
    else
        zmt::dispatch::mouth(*m_queue, "ZumiAppshareInput::CaptureTask")
            .after(std::chrono::milliseconds(delayMs))
            .submit(std::move(run));
}

void ZumiAppshareInput::Turn(const std::shared_ptr<Loop>& loop) {
    std::lock_guard<std::mutex> hold(loop->lock);
    ZumiAppshareInput* self = loop->input;
    if (!self) return;
    {
        std::lock_guard<std::recursive_mutex> g(self->m_captureMutex);
        if (!self->m_active || !self->m_bCaptureTaskPending) {
            // Clearing the flag lets the next StartImpl submit a new loop. If the input was
            // started again before this turn ran, m_active is true and this same loop goes on.
            self->m_bCaptureTaskPending = false;
            return;
        }
    }
    ++self->m_turns;
    // m_captureMutex is not held here, so setters need not wait for a capture. A std::exception
    // costs this frame only, since the next turn is submitted below all the same.
    try {
        self->CaptureFrame();
    } catch (const std::exception& e) {
        zumiLog(std::string("ZumiAppshareInput got an exception: ") + e.what(), 1);
    }
    // Counted from the end of the capture, so the real rate is a little below the asked one.
    const int period = static_cast<int>(1000.0f / self->m_fps.load());
    std::lock_guard<std::recursive_mutex> g(self->m_captureMutex);
    // Submitted even if a stop came during the capture; the check at the top of the next turn then
    // ends the loop.
    self->SubmitTurn(period < 1 ? 1 : period);
}

void ZumiAppshareInput::DeliverFrame(int32_t width, int32_t height, const uint8_t* rows, int32_t stride) {
    if (width <= 0 || height <= 0 || !rows) return;
    // Held until DeliverSample returns, which is what makes StopImpl wait for this frame.
    std::lock_guard<std::recursive_mutex> d(m_deliverMutex);
    if (!m_delivering) return;
    // Top-down BGRx as the X server hands it out; the sender converts it to I420 directly.
    ZumiAppshareSample sample;
    sample.BottomUp = false;
    auto* format = sample.VideoFormat();
    format->Width = width;
    format->Height = height;
    format->ColorSpace = BGRA;
    // The plane points at the caller's rows, so a sink that keeps pixels must copy them before it
    // returns. The size counts whole strides: 480 rows of 2560 bytes are 1228800 bytes.
    sample.SetPlane(const_cast<uint8_t*>(rows), stride * height, stride);
    DeliverSample(sample);
}
