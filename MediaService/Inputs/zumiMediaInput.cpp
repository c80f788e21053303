#include "MediaService/Inputs/zumiMediaInput.h"

#include <chrono>

#include "Tools/dispatch/dispatch.h"
#include "Tools/dispatch/scheduler.h"

namespace {

// Every input ticks on one process-wide pool, made on first use and kept to the end.
zmt::dispatch::concurrent_queue& inputTickQueue() {
    static auto* queue = new std::shared_ptr<zmt::dispatch::concurrent_queue>(
        std::make_shared<zmt::dispatch::concurrent_queue>("concurrent_queue"));
    return **queue;
}

}  // namespace

ZumiMediaInput::Error ZumiMediaInput::Start() {
    if (m_bRunning) return ErrorNone;
    m_bStartCalled = true;
    m_bRunning = true;
    if (!m_bInitialized) {
        m_lastError = Initialize();
        if (m_lastError != ErrorNone) {
            m_bRunning = false;
            // What a failed open built is released at once, not left for a later start.
            Uninitialize();
            return m_lastError;
        }
        m_bInitialized = true;
    }
    m_lastError = StartImpl();
    if (m_lastError != ErrorNone) {
        m_bInitialized = false;
        m_bRunning = false;
        Uninitialize();
        return m_lastError;
    }
    StartTick();
    return ErrorNone;
}

void ZumiMediaInput::Stop() {
    if (!m_bStartCalled) return;
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        m_bTicking = false;
    }
    m_lastError = ErrorNone;
    StopImpl();
    m_bRunning = false;
    m_bStartCalled = false;
}

void ZumiMediaInput::Release() {
    Stop();
    // Also after a stream error, which leaves the input uninitialised but its parts built.
    Uninitialize();
    m_bInitialized = false;
}

void ZumiMediaInput::StartTick() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_bTicking) return;
    m_bTicking = true;
    const uint64_t generation = ++m_tickGeneration;
    std::shared_ptr<ZumiMediaInput> self = shared_from_this();
    zmt::dispatch::mouth(inputTickQueue(), "ZumiMediaInput::StartTick").submit([self, generation] {
        self->Tick(generation);
    });
}

void ZumiMediaInput::Tick(uint64_t generation) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_bTicking || generation != m_tickGeneration) return;
    OnTick();
    if (!m_bTicking || generation != m_tickGeneration) return;
    std::shared_ptr<ZumiMediaInput> self = shared_from_this();
    zmt::dispatch::mouth(inputTickQueue(), "ZumiMediaInput::Tick")
        .make_scheduler_mouth(std::chrono::steady_clock::now() + std::chrono::milliseconds(1000))
        .submit([self, generation] { self->Tick(generation); });
}
